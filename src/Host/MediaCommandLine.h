// `zevahost media`: a person at the PC inserting and removing media.
//   media insert usb SLOT --id HEX64       a USB medium into slot 0 to 25
//   media insert ic --id HEX64 [--type N]  an IC card (type 0 to 65534, default 1)
//   media remove usb SLOT | media remove ic
//   media list [--json]
// Exit codes: 0 done, 1 refused or failed (a full or empty reader, no
// machine), 2 bad usage (unknown reader, slot out of range, an id that is not
// 64 hexadecimal digits, an argument that is not UTF-8).
#pragma once

#include <string>

namespace CLI {
class App;
}

namespace zevahost {

class MediaCommandLine {
public:
    // Adds the `media` subcommand and its own subcommands to the application.
    explicit MediaCommandLine(CLI::App& app);

    // After parsing: whether `media` was given, and carrying it out.
    bool Chosen() const;
    int Run() const;

private:
    int Insert() const;
    int Remove() const;
    int List() const;

    CLI::App* m_media = nullptr;
    CLI::App* m_insert = nullptr;
    CLI::App* m_remove = nullptr;
    CLI::App* m_list = nullptr;
    std::string m_reader;
    std::string m_slot;
    std::string m_id;
    std::string m_type;
    bool m_json = false;
};

} // namespace zevahost
