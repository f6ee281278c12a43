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

thread_local std::string t_loaderError;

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

void SetLoaderError(const char* message) {
    t_loaderError = message ? message : "";
}

class ModuleTable {
public:
    static ModuleTable& Instance() {
        static ModuleTable table;
        return table;
    }

    void Register(std::u16string_view name, std::map<std::string, FARPROC> entries) {
        auto module = std::make_shared<BuiltinModule>();
        module->entries = std::move(entries);
        std::lock_guard lock(m_mutex);
        m_builtins[BuiltinKey(name)] = std::move(module);
    }

    void Unregister(std::u16string_view name) {
        std::lock_guard lock(m_mutex);
        m_builtins.erase(BuiltinKey(name));
    }

    HMODULE Load(std::u16string_view name) {
        if (name.empty() || name.find(u'\0') != std::u16string_view::npos) {
            SetLoaderError("invalid module name");
            SetLastError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
        {
            std::lock_guard lock(m_mutex);
            auto it = m_builtins.find(BuiltinKey(name));
            if (it != m_builtins.end()) {
                BuiltinModule* module = it->second.get();
                ++module->handles;
                m_openBuiltins[module] = it->second; // stays valid if it is unregistered meanwhile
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
        std::lock_guard lock(m_mutex);
        ++m_openLibraries[handle];
        return handle;
    }

    FARPROC Find(HMODULE module, const char* procName) {
        if (!module) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        if (reinterpret_cast<std::uintptr_t>(procName) < kOrdinalLimit) {
            SetLastError(ERROR_PROC_NOT_FOUND);
            return nullptr;
        }
        std::lock_guard lock(m_mutex);
        if (auto it = m_openBuiltins.find(module); it != m_openBuiltins.end()) {
            auto entry = it->second->entries.find(procName);
            if (entry == it->second->entries.end() || !entry->second) {
                SetLastError(ERROR_PROC_NOT_FOUND);
                return nullptr;
            }
            return entry->second;
        }
        if (m_openLibraries.find(module) == m_openLibraries.end()) {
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

    bool Free(HMODULE module) {
        std::lock_guard lock(m_mutex);
        if (auto it = m_openBuiltins.find(module); it != m_openBuiltins.end()) {
            if (--it->second->handles == 0)
                m_openBuiltins.erase(it);
            return true;
        }
        auto it = m_openLibraries.find(module);
        if (!module || it == m_openLibraries.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
        if (--it->second == 0)
            m_openLibraries.erase(it);
        if (dlclose(module) != 0) {
            SetLoaderError(dlerror());
            SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
        return true;
    }

private:
    std::mutex m_mutex;
    std::map<std::u16string, std::shared_ptr<BuiltinModule>> m_builtins;  // by BuiltinKey
    std::map<const void*, std::shared_ptr<BuiltinModule>> m_openBuiltins; // by handle
    std::map<const void*, int> m_openLibraries;                           // dlopen handle, open count
};

} // namespace

HMODULE LoadLibrary(std::u16string_view name) {
    return ModuleTable::Instance().Load(name);
}

FARPROC GetProcAddress(HMODULE module, const char* procName) {
    return ModuleTable::Instance().Find(module, procName);
}

bool FreeLibrary(HMODULE module) {
    return ModuleTable::Instance().Free(module);
}

std::string LoaderErrorText() {
    return t_loaderError;
}

void RegisterBuiltinModule(std::u16string_view name, std::map<std::string, FARPROC> entries) {
    ModuleTable::Instance().Register(name, std::move(entries));
}

void UnregisterBuiltinModule(std::u16string_view name) {
    ModuleTable::Instance().Unregister(name);
}

} // namespace plat
