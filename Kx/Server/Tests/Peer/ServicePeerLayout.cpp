/*
 * Rewrites an XML-RPC reply by parsing it and printing the tree again, one space of indentation
 * per level. The printing recurses through the elements and carries over names and text but not
 * attributes. Values without content are written out as explicit nils.
 */
#include "Kx/Server/Tests/Peer/ServicePeer.hpp"

#include <pugixml.hpp>

#include <cstring>

namespace kx::testing {

namespace kx_service_peer_layout_detail {
namespace {

// The parser has already turned entities into characters, so they must be escaped again for the
// output to stay well-formed.
void appendEscaped(std::string& out, const char* text) {
    for (const char* c = text; *c != '\0'; ++c) {
        switch (*c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += *c;
        }
    }
}

bool holdsElements(const pugi::xml_node& node) {
    for (const auto& child : node.children()) {
        if (child.type() == pugi::node_element) return true;
    }
    return false;
}

void write(std::string& out, const pugi::xml_node& node, size_t depth) {
    const std::string indent(depth, ' ');
    const std::string name = node.name();
    if (!holdsElements(node)) {
        const char* text = node.child_value();
        // This concerns a bare empty value only. One that holds an empty string element has a
        // child element, so it stays an empty string.
        if (name == "value" && std::strlen(text) == 0) {
            out += indent + "<value>\n" + indent + " <nil/>\n" + indent + "</value>\n";
            return;
        }
        out += indent + "<" + name + ">";
        appendEscaped(out, text);
        out += "</" + name + ">\n";
        return;
    }
    out += indent + "<" + name + ">\n";
    for (const auto& child : node.children()) {
        if (child.type() == pugi::node_element) {
            // At depth 1 a value holding the int 5 puts its own tags behind one space and the int
            // element behind two.
            write(out, child, depth + 1);
        } else if (child.type() == pugi::node_pcdata) {
            out += indent + " ";
            appendEscaped(out, child.value());
            out += "\n";
        }
    }
    // A member written without its value holds null, which standard servers
    // send as <nil/>.
    if (name == "member" && !node.child("value")) {
        out += indent + " <value>\n" + indent + "  <nil/>\n" + indent + " </value>\n";
    }
    out += indent + "</" + name + ">\n";
}

} // namespace
} // namespace kx_service_peer_layout_detail

std::string ServicePeer::standardLayout(const std::string& body) {
    pugi::xml_document document;
    // Text that does not parse, or has another root, comes back untouched, so bodies that are not
    // XML-RPC replies can pass through here.
    if (!document.load_buffer(body.data(), body.size()) || !document.child("methodResponse")) return body;
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    kx_service_peer_layout_detail::write(out, document.child("methodResponse"), 0);
    return out;
}

} // namespace kx::testing
