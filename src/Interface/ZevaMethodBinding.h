// Binds the method table to the C++ methods of IZevaAgentCom. For each
// parameter type of a method signature, ZevaParamTraits says which table kind
// it is and moves it between a ZevaValue and the C++ argument:
//   - on the object's side (stub): Load a local from the value, Pass it to the
//     method, Store what the method wrote back into the value;
//   - on the caller's side (proxy): Pack the caller's argument into a value,
//     Unpack the answer into the caller's out parameter.
// ZevaSignatureMatches compares a signature with a table entry at compile time.
#pragma once

#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>

#include "Interface/IZevaAgentCom.h"
#include "Interface/ZevaMethodTable.h"
#include "Interface/ZevaValue.h"

template <class T> struct ZevaRecordTraits;

#define ZEVA_RECORD_TRAITS(Record, Type)                                                                     \
    template <> struct ZevaRecordTraits<Record> {                                                            \
        static constexpr ZevaRecordType type = ZevaRecordType::Type;                                         \
    };
ZEVA_RECORD_TRAITS(ZEVAAUTHINFO, AuthInfo)
ZEVA_RECORD_TRAITS(ZEVALOGININFO, LoginInfo)
ZEVA_RECORD_TRAITS(ZEVAERRORINFO, ErrorInfo)
ZEVA_RECORD_TRAITS(ZEVAPOLICYINFO, PolicyInfo)
ZEVA_RECORD_TRAITS(ZEVAINTERFACEIDINFO, InterfaceIdInfo)
ZEVA_RECORD_TRAITS(ZEVACHANGEPASSINFO, ChangePassInfo)
ZEVA_RECORD_TRAITS(ZEVAAGENTINFO, AgentInfo)
ZEVA_RECORD_TRAITS(ZEVAMEDIAINFO, MediaInfo)
ZEVA_RECORD_TRAITS(ZEVANETWORKAUTHCONF, NetworkAuthConf)
#undef ZEVA_RECORD_TRAITS

template <class T>
concept ZevaRecord = requires {
    ZevaRecordTraits<T>::type;
};

namespace zeva_binding_detail {

template <class Record> Record RecordFromBytes(const ZevaValue& value) {
    Record record{};
    const auto* bytes = std::get_if<ZevaRecordBytes>(&value);
    if (bytes && bytes->size() == sizeof(Record))
        std::memcpy(&record, bytes->data(), sizeof(Record));
    return record;
}

template <class Record> ZevaValue BytesFromRecord(const Record& record) {
    const auto* first = reinterpret_cast<const std::uint8_t*>(&record);
    return ZevaRecordBytes(first, first + sizeof(Record));
}

template <class T> constexpr ZevaParamKind ScalarKind() {
    return std::is_same_v<T, std::int32_t> ? ZevaParamKind::Int32 : ZevaParamKind::UInt32;
}

} // namespace zeva_binding_detail

// Parameter types not listed here cannot appear in IZevaAgentCom.
template <class P> struct ZevaParamTraits;

// int32 and uint32 going in.
template <class T>
requires std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::uint32_t>
struct ZevaParamTraits<T> {
    static constexpr ZevaParamKind kind = zeva_binding_detail::ScalarKind<T>();
    static constexpr ZevaRecordType record = ZevaRecordType::None;
    static constexpr bool output = false;
    using Storage = T;

    static Storage Load(ZevaValue& value) { return std::get<T>(value); }
    static T Pass(Storage& local) { return local; }
    static void Store(Storage&, ZevaValue&) {}

    static bool IsNull(T) { return false; }
    static ZevaValue Pack(T argument, ZevaParamDirection) { return argument; }
    static void Unpack(const ZevaValue&, T, ZevaParamDirection, bool) {}
};

// int32 and uint32 coming out.
template <class T>
requires std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::uint32_t>
struct ZevaParamTraits<T*> {
    static constexpr ZevaParamKind kind = zeva_binding_detail::ScalarKind<T>();
    static constexpr ZevaRecordType record = ZevaRecordType::None;
    static constexpr bool output = true;
    using Storage = T;

    static Storage Load(ZevaValue& value) { return std::get<T>(value); }
    static T* Pass(Storage& local) { return &local; }
    static void Store(Storage& local, ZevaValue& value) { value = local; }

    static bool IsNull(T* argument) { return argument == nullptr; }
    static ZevaValue Pack(T*, ZevaParamDirection) { return T{}; }
    static void Unpack(const ZevaValue& value, T* argument, ZevaParamDirection, bool) {
        *argument = std::get<T>(value);
    }
};

// BSTR going in.
template <> struct ZevaParamTraits<const BSTR&> {
    static constexpr ZevaParamKind kind = ZevaParamKind::Bstr;
    static constexpr ZevaRecordType record = ZevaRecordType::None;
    static constexpr bool output = false;
    using Storage = BSTR;

    static Storage Load(ZevaValue& value) { return std::move(std::get<BSTR>(value)); }
    static const BSTR& Pass(Storage& local) { return local; }
    static void Store(Storage&, ZevaValue&) {}

    static bool IsNull(const BSTR&) { return false; }
    static ZevaValue Pack(const BSTR& argument, ZevaParamDirection) { return argument; }
    static void Unpack(const ZevaValue&, const BSTR&, ZevaParamDirection, bool) {}
};

// BSTR coming out.
template <> struct ZevaParamTraits<BSTR*> {
    static constexpr ZevaParamKind kind = ZevaParamKind::Bstr;
    static constexpr ZevaRecordType record = ZevaRecordType::None;
    static constexpr bool output = true;
    using Storage = BSTR;

    static Storage Load(ZevaValue& value) { return std::move(std::get<BSTR>(value)); }
    static BSTR* Pass(Storage& local) { return &local; }
    static void Store(Storage& local, ZevaValue& value) { value = std::move(local); }

    static bool IsNull(BSTR* argument) { return argument == nullptr; }
    static ZevaValue Pack(BSTR*, ZevaParamDirection) { return BSTR(); }
    static void Unpack(ZevaValue& value, BSTR* argument, ZevaParamDirection, bool) {
        *argument = std::move(std::get<BSTR>(value));
    }
};

// A record going in.
template <ZevaRecord Record> struct ZevaParamTraits<const Record*> {
    static constexpr ZevaParamKind kind = ZevaParamKind::Record;
    static constexpr ZevaRecordType record = ZevaRecordTraits<Record>::type;
    static constexpr bool output = false;
    using Storage = Record;

    static Storage Load(ZevaValue& value) { return zeva_binding_detail::RecordFromBytes<Record>(value); }
    static const Record* Pass(Storage& local) { return &local; }
    static void Store(Storage&, ZevaValue&) {}

    static bool IsNull(const Record* argument) { return argument == nullptr; }
    static ZevaValue Pack(const Record* argument, ZevaParamDirection) {
        return zeva_binding_detail::BytesFromRecord(*argument);
    }
    static void Unpack(const ZevaValue&, const Record*, ZevaParamDirection, bool) {}
};

// A record coming out, or going in and coming back. When the call got no answer,
// an out-only record is zeroed and an in/out record keeps what the caller put in.
template <ZevaRecord Record> struct ZevaParamTraits<Record*> {
    static constexpr ZevaParamKind kind = ZevaParamKind::Record;
    static constexpr ZevaRecordType record = ZevaRecordTraits<Record>::type;
    static constexpr bool output = true;
    using Storage = Record;

    static Storage Load(ZevaValue& value) { return zeva_binding_detail::RecordFromBytes<Record>(value); }
    static Record* Pass(Storage& local) { return &local; }
    static void Store(Storage& local, ZevaValue& value) {
        value = zeva_binding_detail::BytesFromRecord(local);
    }

    static bool IsNull(Record* argument) { return argument == nullptr; }
    static ZevaValue Pack(Record* argument, ZevaParamDirection direction) {
        return direction == ZevaParamDirection::InOut ? zeva_binding_detail::BytesFromRecord(*argument)
                                                      : zeva_binding_detail::BytesFromRecord(Record{});
    }
    static void Unpack(const ZevaValue& value, Record* argument, ZevaParamDirection direction,
                       bool answered) {
        if (answered || direction == ZevaParamDirection::Out)
            *argument = zeva_binding_detail::RecordFromBytes<Record>(value);
    }
};

template <class M> struct ZevaMemberSignature;

template <class... P> struct ZevaMemberSignature<HRESULT (IZevaAgentCom::*)(P...)> {
    using Params = std::tuple<P...>;
    static constexpr std::size_t count = sizeof...(P);
};

template <auto Method, std::size_t I>
using ZevaParamOf = std::tuple_element_t<I, typename ZevaMemberSignature<decltype(Method)>::Params>;

template <class P> constexpr bool ZevaParamMatches(const ZevaParamEntry& entry) {
    using Traits = ZevaParamTraits<P>;
    if (entry.kind != Traits::kind || entry.record != Traits::record)
        return false;
    if (!Traits::output)
        return entry.direction == ZevaParamDirection::In;
    // Only records travel both ways; an out scalar or text is never read from the caller.
    return entry.direction == ZevaParamDirection::Out ||
           (entry.direction == ZevaParamDirection::InOut && entry.kind == ZevaParamKind::Record);
}

template <auto Method> constexpr bool ZevaSignatureMatches(const ZevaMethodEntry& entry) {
    using Signature = ZevaMemberSignature<decltype(Method)>;
    if (entry.params.size() != Signature::count)
        return false;
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        return (ZevaParamMatches<ZevaParamOf<Method, I>>(entry.params[I]) && ...);
    }
    (std::make_index_sequence<Signature::count>{});
}

// Calls the method on the object with the arguments of args (one value per
// parameter, out parameters holding their defaults) and puts the out values
// back into args. Texts going in are moved out of args, not copied.
template <auto Method> HRESULT ZevaInvokeUnpacked(IZevaAgentCom& object, ZevaArgs& args) {
    using Signature = ZevaMemberSignature<decltype(Method)>;
    if (args.size() != Signature::count)
        return E_INVALIDARG;
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        std::tuple<typename ZevaParamTraits<ZevaParamOf<Method, I>>::Storage...> locals{
            ZevaParamTraits<ZevaParamOf<Method, I>>::Load(args[I])...};
        const HRESULT hr =
            (object.*Method)(ZevaParamTraits<ZevaParamOf<Method, I>>::Pass(std::get<I>(locals))...);
        (ZevaParamTraits<ZevaParamOf<Method, I>>::Store(std::get<I>(locals), args[I]), ...);
        return hr;
    }
    (std::make_index_sequence<Signature::count>{});
}

// The stub's dispatch: calls the table's method on the object. args must fit the
// method (as the decoder guarantees).
HRESULT InvokeZevaMethod(IZevaAgentCom& object, const ZevaMethodEntry& method, ZevaArgs& args);
