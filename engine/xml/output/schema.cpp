// The XML Schema of a query's output, from the skeleton, in the inline, ref or type style.

#include "base/values/at_variables.h"
#include "os/files/path_access.h"
#include "xml/output/document.h"

namespace kestrune {

namespace {

constexpr STR schema_namespace = "http://www.w3.org/2001/XMLSchema";
constexpr STR unbounded = " minOccurs=\"0\" maxOccurs=\"unbounded\"";

bool has_content(const XmlNode& n) { return n.first_child || n.first_attr; }

class SchemaWriter {
 public:
  SchemaWriter(XmlShape& shape, XmlWriter& out) : shape_(shape), out_(out), doc_(shape.mapping.doc) {
    prefix_ = (doc_.namespaces & xml_ns_bits::default_ns) ? "" : "xsd:";
  }

  void header() {
    out_.write("<" + prefix_ + "schema xmlns:xsd=\"" + std::string(schema_namespace) + "\"");
    if (!doc_.target_namespace.empty())
      line("  targetNamespace=\"" + xml_escape_text(doc_.target_namespace, nullptr) + "\"");
    if (!doc_.root_prefix.empty())
      line("  xmlns:" + doc_.root_prefix + "=\"" + xml_escape_text(doc_.root_uri, nullptr) + "\"");
    line("  elementFormDefault=\"qualified\"");
    if (doc_.schema & xml_schema_bits::attribute_qualified) line("  attributeFormDefault=\"qualified\"");
    if (doc_.namespaces & xml_ns_bits::default_ns) line("  xmlns=\"" + std::string(schema_namespace) + "\"");
    out_.write(">");
    out_.newline();
  }

  void annotation() {
    const std::string command = str_load(ATvar[at::command]).take();
    text_line("  <" + prefix_ + "annotation>");
    text_line("  <" + prefix_ + "documentation xml:lang=\"en\">");
    out_.write("    account:");
    text_line(" " + xml_escape_text(os::current_directory().value_or(std::string()), nullptr));
    out_.write("    command:");
    text_line(" " + xml_escape_text(command, nullptr));
    if (command.find(' ') == std::string::npos)
      text_line(" " + xml_escape_text(str_load(ATvar[at::sentence]).take(), nullptr));
    text_line("  </" + prefix_ + "documentation>");
    text_line("  </" + prefix_ + "annotation>");
  }

  void footer() { text_line("</" + prefix_ + "schema>"); }

  void write_inline(XmlNode* e, int indent) {
    for (; e; e = e->next) {
      const std::string pad(static_cast<std::size_t>(indent), ' ');
      if (e->hidden) {
        if (e->written) return;
        e->written = 1;
        sequence_open(*e, pad);
        write_inline(e->first_child, indent + 2);
        text_line(pad + "</" + prefix_ + "sequence>");
        continue;
      }
      if (e->written) continue;
      e->written = 1;
      bool open = element_start(*e, pad, "name=\"" + e->name + "\"");
      if (is_record(*e) || is_root(*e)) open = false;
      if (has_content(*e)) {
        if (open) text_line(">");
        text_line(pad + "<" + prefix_ + "complexType>");
        if (e->first_child) {
          sequence_open(*e, pad);
          write_inline(e->first_child, indent + 2);
          text_line(pad + "</" + prefix_ + "sequence>");
        }
        attributes(*e, indent + 2);
        text_line(pad + "</" + prefix_ + "complexType>");
        text_line(pad + "</" + prefix_ + "element>");
      } else {
        text_line(simple_type() + "/>");
      }
    }
  }

  void write_ref(XmlNode* e, int indent) {
    if (!e) return;
    if (e->hidden || e->written) {
      write_ref(e->next, indent);
      if (e->hidden) write_ref(e->first_child, indent + 2);
      return;
    }
    e->written = 1;
    const std::string pad(static_cast<std::size_t>(indent), ' ');
    out_.write(pad + "<" + prefix_ + "element name=\"" + e->name + "\"");
    bool open = true;
    if (is_root(*e)) {
      text_line(">");
      open = false;
    }
    if (has_content(*e)) {
      if (open) text_line(">");
      const std::string inner(static_cast<std::size_t>(indent + 2), ' ');
      text_line(inner + "<" + prefix_ + "complexType>");
      if (e->first_child) {
        sequence_open(*e, inner);
        list_children(e->first_child, indent + 4, false);
        text_line(inner + "</" + prefix_ + "sequence>");
      }
      attributes(*e, indent + 4);
      text_line(inner + "</" + prefix_ + "complexType>");
      text_line(pad + "</" + prefix_ + "element>");
    } else {
      text_line(simple_type() + "/>");
    }
    write_ref(e->next, indent);
    write_ref(e->first_child, indent + 2);
  }

  void write_type(XmlNode* e, int indent) {
    if (!e) return;
    if (e->hidden || e->written == 1) {
      write_type(e->next, indent);
      write_type(e->first_child, indent);
      return;
    }
    const bool named_type = e->written == 2;
    e->written = 1;
    const std::string pad(static_cast<std::size_t>(indent), ' ');
    const std::string inner(static_cast<std::size_t>(indent + 2), ' ');
    if (named_type)
      out_.write(pad + "<" + prefix_ + "complexType name=\"" + e->name + "Type\"");
    else
      out_.write(pad + "<" + prefix_ + "element name=\"" + e->name + "\"");
    bool open = true;
    if (is_root(*e)) {
      text_line(">");
      open = false;
    }
    if (has_content(*e)) {
      if (open) text_line(">");
      if (!named_type) text_line(inner + "<" + prefix_ + "complexType>");
      if (e->first_child) {
        sequence_open(*e, inner);
        list_children(e->first_child, indent + 4, true);
        text_line(inner + "</" + prefix_ + "sequence>");
      }
      attributes(*e, indent + 4);
      if (!named_type) {
        text_line(inner + "</" + prefix_ + "complexType>");
        text_line(pad + "</" + prefix_ + "element>");
      } else {
        text_line(pad + "</" + prefix_ + "complexType>");
      }
    } else {
      text_line(simple_type() + "/>");
    }
    write_type(e->next, indent);
    write_type(e->first_child, indent + 2);
  }

 private:
  bool is_root(const XmlNode& n) const { return &n == shape_.root; }
  bool is_record(const XmlNode& n) const { return &n == shape_.record; }

  void line(const std::string& text) {
    out_.newline();
    out_.write(text);
  }
  void text_line(const std::string& text) {
    out_.write(text);
    out_.newline();
  }

  std::string simple_type() const { return " type=\"" + prefix_ + "string\""; }

  // A wrapper repeats, one for each value position, unless its positions share it.
  bool repeats(const XmlNode& n) const {
    if (!has_content(n) || n.hidden || n.kind == 's') return false;
    return n.kind == 'M' ? !doc_.collapsemv : !doc_.collapsems;
  }

  bool sequence_unbounded(const XmlNode& n) const {
    if (n.mixed) return true;
    const XmlNode* first = n.first_child;
    if (!first || first->kind == 's') return false;
    return n.hidden || (first->kind == 'M' && doc_.collapsemv) || (first->kind == 'm' && doc_.collapsems);
  }

  void sequence_open(const XmlNode& n, const std::string& pad) {
    text_line(pad + "<" + prefix_ + "sequence" + (sequence_unbounded(n) ? std::string(unbounded) : "") + ">");
  }

  // Writes the start of an element declaration; true when its tag is left open.
  bool element_start(const XmlNode& n, const std::string& pad, const std::string& what) {
    out_.write(pad + "<" + prefix_ + "element " + what);
    if (is_root(n)) {
      text_line(">");
      return false;
    }
    if (is_record(n)) {
      text_line(std::string(unbounded) + ">");
      return false;
    }
    if (repeats(n)) out_.write(unbounded);
    return true;
  }

  void attributes(const XmlNode& n, int indent) {
    const std::string pad(static_cast<std::size_t>(indent), ' ');
    for (const XmlAttr* a = n.first_attr; a; a = a->next)
      text_line(pad + "<" + prefix_ + "attribute name=\"" + a->name + "\"" + simple_type() + "/>");
  }

  std::string qualified(const std::string& name) const {
    if ((doc_.namespaces & xml_ns_bits::target) && !doc_.root_prefix.empty())
      return doc_.root_prefix + ":" + name;
    return name;
  }

  // The children of an element in its sequence: a leaf declared in place; any other element
  // referred to (ref style) or given its named type (type style); a hidden one's children in a
  // sequence of their own.
  void list_children(XmlNode* k, int indent, bool typed) {
    const std::string pad(static_cast<std::size_t>(indent), ' ');
    for (; k; k = k->next) {
      if (k->hidden) {
        text_line(pad + "<" + prefix_ + "sequence minOccurs=\"0\" maxOccurs='unbounded'>");
        list_children(k->first_child, indent + 2, typed);
        text_line(pad + "</" + prefix_ + "sequence>");
        continue;
      }
      std::string text;
      if (!has_content(*k)) {
        k->written = 1;
        text = pad + "<" + prefix_ + "element name=\"" + k->name + "\"" + simple_type();
      } else if (typed) {
        k->written = 2;
        text = pad + "<" + prefix_ + "element name=\"" + k->name + "\" type=\"" +
               qualified(k->name + "Type") + "\"";
      } else {
        text = pad + "<" + prefix_ + "element ref=\"" + qualified(k->name) + "\"";
      }
      text_line(text + (repeats(*k) || is_record(*k) ? std::string(unbounded) + "/>" : "/>"));
    }
  }

  XmlShape& shape_;
  XmlWriter& out_;
  const XmlDocumentSettings& doc_;
  std::string prefix_;
};

// With a target namespace the data's elements stand in it: it becomes the default namespace
// of the document, and the prefix "intf" names it in the schema unless the mapping gave one.
void arrange_namespaces(XmlDocumentSettings& doc) {
  if (doc.target_namespace.empty()) return;
  if (doc.root_uri.empty()) {
    doc.root_prefix = "intf";
    doc.root_uri = doc.target_namespace;
    if (!(doc.namespaces & xml_ns_bits::default_ns)) {
      doc.default_namespace = doc.target_namespace;
      doc.namespaces |= xml_ns_bits::default_ns;
    }
  }
  doc.namespaces |= xml_ns_bits::target;
  if (doc.target_namespace == doc.root_uri && !(doc.namespaces & xml_ns_bits::default_ns)) {
    doc.default_namespace = doc.target_namespace;
    doc.namespaces |= xml_ns_bits::default_ns;
  }
}

int schema_style(const XmlDocumentSettings& doc) {
  if (!(doc.schema & xml_schema_bits::with_schema)) return 0;
  if (doc.schema & xml_schema_bits::inline_) return xml_schema_bits::inline_;
  if (doc.schema & xml_schema_bits::type) return xml_schema_bits::type;
  return xml_schema_bits::ref;
}

}  // namespace

bool xml_write_schema(XmlShape& shape, XmlWriter& out) {
  out.set_secondary(true);
  out.write(xml_declaration(out));
  out.newline();
  XmlDocumentSettings& doc = shape.mapping.doc;
  arrange_namespaces(doc);
  const int style = schema_style(doc);
  if (style == 0) {
    out.set_secondary(false);
    return false;
  }
  SchemaWriter writer(shape, out);
  writer.header();
  writer.annotation();
  if (style == xml_schema_bits::inline_)
    writer.write_inline(shape.root, 2);
  else if (style == xml_schema_bits::type)
    writer.write_type(shape.root, 2);
  else
    writer.write_ref(shape.root, 2);
  writer.footer();
  out.set_secondary(false);
  return true;
}

}  // namespace kestrune
