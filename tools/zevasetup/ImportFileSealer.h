// Seals a readable user policy import file with the machine's communication
// key, as the administration side does before handing it to an agent.
#pragma once

#include <ostream>
#include <string>

class ImportFileSealer {
public:
    explicit ImportFileSealer(std::ostream& err) : m_err(err) {}

    // Reads the UTF-8 XML text and writes it sealed; false with a message.
    bool Seal(const std::string& xmlFile, const std::string& sealedFile);

private:
    std::ostream& m_err;
};
