#include "Platform/Modules.h"

#include <dlfcn.h>

#include <cstdint>
#include <memory>
#include <mutex>

#include "Platform/Fs.h"
#include "Platform/LastError.h"
#include "Platform/Text.h"

namespace plat {

namespace {

// Pointers below this value passed as a procedure name are ordinals, which
// the libraries of this system do not export.
constexpr std::uintptr_t kOrdinalLimit = 0x10000;

struct BuiltinModule {
    std::map<std::string, FARPROC> entries;
    int handles = 0;
};

// The registered built-in modules and every handle given out, so that a handle
// is checked before use and a foreign pointer never reaches the system loader.
struct ModuleState {
    std::mutex mutex;
    std::map<std::u16string, std::shared_ptr<BuiltinModule>> builtins;  // by BuiltinKey
    std::map<const void*, std::shared_ptr<BuiltinModule>> openBuiltins; // by handle
    std::map<const void*, int> openLibraries;                           // dlopen handle, open count
};

ModuleState& State() {
    static ModuleState state;
    return state;
}

thread_local std::string t_loaderError;

void SetLoaderError(const char* message) {
    t_loaderError = message ? message : "";
}

// "X.dll" when the file name part has no extension, as the loader does.
std::u16string WithDefaultExtension(std::u16string_view name) {
    std::u16string out(name);
    if (fs::FileNamePart(name).find(u'.') == std::u16string::npos)
        out += u".dll";
    return out;
}

// Built-in modules are found by file name, whatever folder and letter case.
std::u16string BuiltinKey(std::u16string_view name) {
    return text::ToLower(fs::FileNamePart(WithDefaultExtension(name)));
}

} // namespace

HMODULE LoadLibrary(std::u16string_view name) {
    if (name.empty() || name.find(u'\0') != std::u16string_view::npos) {
        SetLoaderError("invalid module name");
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    ModuleState& state = State();
    {
        std::lock_guard lock(state.mutex);
        auto it = state.builtins.find(BuiltinKey(name));
        if (it != state.builtins.end()) {
            BuiltinModule* module = it->second.get();
            ++module->handles;
            state.openBuiltins[module] = it->second; // stays valid if it is unregistered meanwhile
            return module;
        }
    }
    const std::u16string file = WithDefaultExtension(name);
    const bool hasFolder = file.find_first_of(u"\\/:") != std::u16string::npos;
    const std::string path = fs::MapPath(hasFolder ? file : fs::GetSystemDirectory() + u"\\" + file);
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        SetLoaderError(dlerror());
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    std::lock_guard lock(state.mutex);
    ++state.openLibraries[handle];
    return handle;
}

FARPROC GetProcAddress(HMODULE module, const char* procName) {
    if (!module) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (reinterpret_cast<std::uintptr_t>(procName) < kOrdinalLimit) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    ModuleState& state = State();
    std::lock_guard lock(state.mutex); // held so that no other thread frees the module meanwhile
    if (auto it = state.openBuiltins.find(module); it != state.openBuiltins.end()) {
        auto entry = it->second->entries.find(procName);
        if (entry == it->second->entries.end() || !entry->second) {
            SetLastError(ERROR_PROC_NOT_FOUND);
            return nullptr;
        }
        return entry->second;
    }
    if (state.openLibraries.find(module) == state.openLibraries.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    dlerror();
    void* symbol = dlsym(module, procName);
    if (!symbol) {
        SetLoaderError(dlerror());
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
}

bool FreeLibrary(HMODULE module) {
    ModuleState& state = State();
    std::lock_guard lock(state.mutex);
    if (auto it = state.openBuiltins.find(module); it != state.openBuiltins.end()) {
        if (--it->second->handles == 0)
            state.openBuiltins.erase(it);
        return true;
    }
    auto it = state.openLibraries.find(module);
    if (!module || it == state.openLibraries.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (--it->second == 0)
        state.openLibraries.erase(it);
    if (dlclose(module) != 0) {
        SetLoaderError(dlerror());
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    return true;
}

std::string LoaderErrorText() {
    return t_loaderError;
}

void RegisterBuiltinModule(std::u16string_view name, std::map<std::string, FARPROC> entries) {
    auto module = std::make_shared<BuiltinModule>();
    module->entries = std::move(entries);
    ModuleState& state = State();
    std::lock_guard lock(state.mutex);
    state.builtins[BuiltinKey(name)] = std::move(module);
}

void UnregisterBuiltinModule(std::u16string_view name) {
    ModuleState& state = State();
    std::lock_guard lock(state.mutex);
    state.builtins.erase(BuiltinKey(name));
}

} // namespace plat
