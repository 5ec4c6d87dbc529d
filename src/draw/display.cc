/*
 * Wraps text in a styled HTML pre element, escaping character by character in one pass so that
 * inserted entities are not escaped again.
 */
#include "draw/display.h"


namespace zel {

std::string html_preformatted(std::string_view text) {
    std::string out = "<pre style=\"font-family: monospace; white-space: pre; line-height: normal\">";
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out + "</pre>";
}

}  // namespace zel
