// What the installer is asked to do.
#pragma once

#include <string>
#include <vector>

#include "Platform/Types.h"

// One product of the suite to register with the agent.
struct ProductOption {
    std::u16string productId;
    std::u16string displayName;
    std::u16string serviceName;
    DWORD serviceWatch = 0;
    DWORD responseManage = 0;
    bool hasResponseTimeout = false;
    DWORD responseTimeout = 0;
};

struct SetupOptions {
    std::string root; // the machine root (POSIX folder)
    std::u16string windowsVersion = u"6.1";
    DWORD installMode = 0; // registry value Install
    std::vector<ProductOption> products;
    std::string agentPath;  // the agent program to install; empty: the one beside zevasetup
    std::string importFile; // a user policy import file, or empty
    std::u16string productVersion = u"1.4.3.0"; // registry value Version of the product
    std::u16string agentVersion;    // the installed agent's file version, or empty: as built
    std::u16string providerVersion; // the installed provider's file version, or empty: as built
    // Install the fingerprint runtime too: FpuRT11.dll in the system folder and
    // its registry marker, which turns the agent's fingerprint mode on.
    bool fingerprintRuntime = false;
};

// A file version as four numbers of at most five digits each: "1.43.1115.0".
bool IsFileVersionText(const std::string& text);

// Parses "ID,DisplayName,ServiceName,ServiceWatch,ResponseManage[,ResponseTimeout]".
// False with a message when the text does not have that form or the id cannot
// name a registry key (empty, over 255 characters, holding \ or /).
bool ParseProductOption(const std::string& text, ProductOption& product, std::string& error);

// Adds a product to the list; false with a message when the list already has
// one of that id (ids compare without case, as registry key names do).
bool AddProductOption(std::vector<ProductOption>& products, const ProductOption& product, std::string& error);
