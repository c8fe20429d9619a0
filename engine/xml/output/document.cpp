// The document head and the DTD.

#include "xml/output/document.h"

#include <set>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/values/at_variables.h"
#include "device/channel_maps.h"
#include "nls/session/session.h"
#include "os/file.h"
#include "os/files/path_access.h"
#include "query/model/block.h"

namespace kestrune {

namespace {

std::string at_text(int slot) { return str_load(ATvar[slot]).take(); }

// A comment may not hold "--": each is broken up by a blank.
std::string comment_safe(std::string text) {
  for (std::size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at + 1))
    text.insert(at + 1, " ");
  return text;
}

}  // namespace

std::string xml_declaration(const XmlWriter& out) {
  if (out.to_file() || out.to_memory() || !NLSon) return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  std::string encoding = job_map_names().aux;
  if (const std::size_t marks = encoding.find("+MARKS"); marks != std::string::npos) encoding.resize(marks);
  return "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?>";
}

int xml_open_output_file(const std::string& name, const std::string& extension, std::string& path) {
  if (name.find_first_of("/\\") != std::string::npos) {
    path = name;
  } else {
    const std::string directory = xml_file_directory();
    path = directory.empty() ? name : directory + "/" + name;
    if (directory.empty()) warning(msg::xml_directory_missing, name + extension);
  }
  path += extension;
  os::OpenOptions options;
  options.access = os::Access::write;
  options.create = true;
  options.truncate = true;
  options.mode = 0666;
  const os::Result opened = os::open_file(path, options);
  if (!opened.ok()) {
    warning(msg::xml_file_unopened, path, os::error_text(opened.error));
    return 0;
  }
  return static_cast<int>(opened.value);
}

namespace {

// The namespace attributes the mapping declares on the root, each prefix once: the first
// declaration wins.
std::vector<std::pair<std::string, std::string>> mapping_namespaces(const XmlMapping& mapping) {
  std::vector<std::pair<std::string, std::string>> found;
  std::set<std::string> seen;
  const XmlDocumentSettings& doc = mapping.doc;
  if (!doc.root_prefix.empty() && !doc.root_uri.empty()) {
    found.emplace_back("xmlns:" + doc.root_prefix, doc.root_uri);
    seen.insert("xmlns:" + doc.root_prefix);
  }
  for (const XmlMapEntry& entry : mapping.entries) {
    if (!entry.prefix || entry.root || !entry.namespace_attribute) continue;
    if (!seen.insert(*entry.namespace_attribute).second) continue;
    found.emplace_back(*entry.namespace_attribute, entry.uri.value_or(std::string()));
  }
  return found;
}

class DtdWriter {
 public:
  DtdWriter(XmlShape& shape, XmlWriter& out) : shape_(shape), out_(out) {}

  void declare(XmlNode& node) {
    if (node.hidden) {
      for (XmlNode* k = node.first_child; k; k = k->next) declare(*k);
      return;
    }
    // One element name is declared once.
    if (declared_.insert(node.name).second) {
      out_.write("<!ELEMENT " + node.name + " ");
      if (node.first_child && node.mixed) {
        out_.write("( #PCDATA | " + node.first_child->name + " )* >");
      } else if (node.first_child) {
        out_.write("( " + particles(node, node.collapsed) + (node.collapsed ? ")*>" : ")>"));
      } else {
        out_.write(node.first_attr ? " EMPTY>" : " (#PCDATA) >");
      }
      out_.newline();
      if (node.first_attr) {
        out_.write("<!ATTLIST " + node.name);
        out_.newline();
        for (const XmlAttr* a = node.first_attr; a; a = a->next) {
          out_.write("\t" + a->name + (a->required ? " CDATA #REQUIRED" : " CDATA #IMPLIED"));
          out_.newline();
        }
        out_.write(">");
        out_.newline();
      }
    }
    for (XmlNode* k = node.first_child; k; k = k->next) declare(*k);
  }

 private:
  // The children of `node` in its content model. A wrapper repeats, once for each value or
  // subvalue. A hidden one's children stand in its place as a group that repeats, and so do
  // the children of a collapsed one, whose values follow each other in it: there each column
  // comes once in the group.
  static std::string particles(const XmlNode& node, bool once_each) {
    std::string text;
    for (const XmlNode* k = node.first_child; k; k = k->next) {
      std::string part;
      if (k->hidden) {
        if (!k->first_child) continue;
        part = "( " + particles(*k, true) + ")* ";
      } else {
        const bool once = k->kind == 's' || (once_each && k->column >= 0);
        part = k->name + (once ? " " : "* ");
      }
      text += (text.empty() ? "" : ", ") + part;
    }
    return text;
  }

  XmlShape& shape_;
  XmlWriter& out_;
  std::set<std::string> declared_;
};

}  // namespace

void xml_write_dtd(XmlShape& shape, XmlWriter& out) {
  const XmlNode& root = *shape.root;
  const bool inline_terminal = !out.to_file() && !out.to_memory();
  if (inline_terminal) {
    out.write(xml_declaration(out));
    out.newline();
    out.write("<!DOCTYPE " + root.name + "[");
    out.newline();
  }
  out.set_secondary(true);
  if (!inline_terminal) {
    const std::string command = at_text(at::command);
    out.write("<!-- DTD for account:");
    out.write(" " + comment_safe(os::current_directory().value_or(std::string())));
    out.newline();
    out.write("    command:");
    out.write(" " + comment_safe(xml_escape_text(command, nullptr)));
    out.newline();
    if (command.find(' ') == std::string::npos) {
      out.write(" " + comment_safe(at_text(at::sentence)));
      out.newline();
    }
    out.write("-->");
    out.newline();
  }
  if (root.first_child)
    out.write("<!ELEMENT " + root.name + " (" + root.first_child->name + "*)>");
  else
    out.write("<!ELEMENT " + root.name + " EMPTY>");
  out.newline();
  if (shape.mapping.doc.namespaces & xml_ns_bits::prefixes) {
    out.write("<!ATTLIST " + root.name);
    out.newline();
    for (const auto& [attribute, uri] : mapping_namespaces(shape.mapping)) {
      out.write(attribute + " CDATA #IMPLIED");
      out.newline();
    }
    out.write(">");
    out.newline();
  }
  DtdWriter writer(shape, out);
  for (XmlNode* k = shape.root->first_child; k; k = k->next) writer.declare(*k);
  if (inline_terminal) {
    out.write("]>");
    out.newline();
  }
  out.set_secondary(false);
}

void xml_begin_document(XmlShape& shape, XmlWriter& out, const query_block& top) {
  const XmlDocumentSettings& doc = shape.mapping.doc;
  const XmlNode& root = *shape.root;
  const bool hidden = root.hidden;
  const bool with_dtd = (top.xml_options & xml_option::dtd) && !hidden;
  const bool with_schema = (top.xml_options & xml_option::schema) && !hidden;
  const bool file = out.to_file();
  const std::string& name = top.xml_file_name;
  out.push(root);
  if (hidden) return;
  if (!with_dtd || file) out.write(xml_declaration(out));
  if (with_dtd && file) {
    out.newline();
    out.write("<!DOCTYPE " + root.name + " SYSTEM \"" + xml_escape_text(name, nullptr) + ".dtd\">");
  }
  out.newline();
  out.write("<" + root.name);
  if (with_schema) {
    out.newline();
    out.write("  xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"");
    if (file) {
      out.newline();
      if (!doc.target_namespace.empty())
        out.write("  xsi:schemaLocation=\"" + xml_escape_text(doc.target_namespace, nullptr) + " " +
                  xml_escape_text(name, nullptr) + ".xsd\"");
      else
        out.write("  xsi:noNamespaceSchemaLocation=\"" + xml_escape_text(name, nullptr) + ".xsd\"");
    }
    if (doc.namespaces & xml_ns_bits::default_ns) {
      out.newline();
      out.write("  xmlns=\"" + xml_escape_text(doc.default_namespace, nullptr) + "\"");
    }
  }
  if (doc.namespaces & xml_ns_bits::prefixes) {
    for (const auto& [attribute, uri] : mapping_namespaces(shape.mapping)) {
      out.newline();
      out.write("  " + attribute + "=\"" + xml_escape_text(uri, nullptr) + "\"");
    }
  }
  out.write(">");
}

}  // namespace kestrune
