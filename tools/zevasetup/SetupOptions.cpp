/*
 * Checks and converts the installer's product and version arguments. ParseProductOption splits one
 * --product text on commas into a ProductOption. AddProductOption then refuses a second product
 * with the same id, and IsFileVersionText checks the dotted four-number form. Each returns false
 * with a message rather than throwing.
 */
#include "SetupOptions.h"

#include <charconv>
#include <sstream>

#include "Platform/Text.h"
#include "ToolArgumentText.h"

namespace {

// The longest name of a registry key, the product's key.
constexpr std::size_t kMaxProductIdLength = 255;

// The whole text must be one decimal DWORD: from_chars refuses a sign or an overflow, ptr == end
// refuses trailing text such as "12x", and the empty check refuses "".
bool ParseDword(const std::string& text, DWORD& value) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && !text.empty();
}

} // namespace

bool ParseProductOption(const std::string& text, ProductOption& product, std::string& error) {
    std::vector<std::string> parts;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, ',');)
        parts.push_back(part);
    // getline yields no empty last part after a trailing comma, so one is added here; "a,b,c,1,2,"
    // gives six parts with an empty timeout, which ParseDword then refuses.
    if (!text.empty() && text.back() == ',')
        parts.emplace_back();
    if (parts.size() != 5 && parts.size() != 6) {
        error = "a product is ID,DisplayName,ServiceName,ServiceWatch,ResponseManage[,ResponseTimeout]: " +
                ToolArgumentText::Shown(text);
        return false;
    }
    if (parts[0].empty() || parts[0].find_first_of("\\/") != std::string::npos) {
        error = "a product id must not be empty or hold \\ or /: " + ToolArgumentText::Shown(text);
        return false;
    }
    // The product is reset first, so a reused ProductOption keeps no timeout from an earlier
    // parse; on a later failure it may still be partly filled.
    product = ProductOption{};
    product.productId = plat::text::FromUtf8(parts[0]);
    // The limit counts UTF-16 units after conversion, not UTF-8 bytes.
    if (product.productId.size() > kMaxProductIdLength) {
        error = "a product id is at most " + std::to_string(kMaxProductIdLength) + " characters long";
        return false;
    }
    product.displayName = plat::text::FromUtf8(parts[1]);
    product.serviceName = plat::text::FromUtf8(parts[2]);
    if (!ParseDword(parts[3], product.serviceWatch) || !ParseDword(parts[4], product.responseManage) ||
        (parts.size() == 6 && !ParseDword(parts[5], product.responseTimeout))) {
        error = "ServiceWatch, ResponseManage and ResponseTimeout are decimal numbers: " +
                ToolArgumentText::Shown(text);
        return false;
    }
    product.hasResponseTimeout = parts.size() == 6;
    return true;
}

bool AddProductOption(std::vector<ProductOption>& products, const ProductOption& product,
                      std::string& error) {
    for (const ProductOption& known : products) {
        if (plat::text::EqualsNoCase(known.productId, product.productId)) {
            error = "product " + plat::text::ToUtf8(product.productId) + " is given twice";
            return false;
        }
    }
    products.push_back(product);
    return true;
}

// digits counts the current number and parts counts the dots; "1.43.1115.0" passes, while
// "1..2.3", "1.2.3", "1.2.3.4." and a six-digit number all fail, and so does "".
bool IsFileVersionText(const std::string& text) {
    int parts = 0;
    std::size_t digits = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            if (++digits > 5)
                return false;
        } else if (c == '.' && digits > 0 && parts < 3) {
            ++parts;
            digits = 0;
        } else {
            return false;
        }
    }
    return parts == 3 && digits > 0;
}
