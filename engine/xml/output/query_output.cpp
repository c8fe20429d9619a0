// A query's XML document: the mapping and the column shapes, the DTD or schema into its own file
// or ahead of the document, the head, the records and the end.

#include "xml/output/query_output.h"

#include "os/file.h"
#include "xml/output/document.h"

namespace kestrune {

namespace {

// An output file, closed when it goes.
struct OutputFile {
  int fd = 0;
  std::string path;
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() { close(); }
  // False when the file could not be closed whole.
  bool close() {
    if (fd <= 0) return true;
    const os::Result closed = os::close_file(fd);
    fd = 0;
    return closed.ok();
  }
};

struct DocumentState {
  explicit DocumentState(bool memory) : shape(memory) {}
  XmlShape shape;
  OutputFile file;
  std::unique_ptr<XmlWriter> out;
};

DocumentState* state_of(query_block& top) {
  return static_cast<DocumentState*>(report_xml_document(top).get());
}

int channel_of(const query_block& top) { return top.stmt ? top.stmt->print_channel : 0; }

bool file_output(const query_block& top) {
  return (top.xml_options & xml_option::file_named) && !top.xml_file_name.empty() && !xml_memory().on;
}

// The DTD or the schema, into NAME.dtd or NAME.xsd when the document goes to a file.
bool write_description(query_block& top, DocumentState& state) {
  XmlShape& shape = state.shape;
  const bool hidden = shape.mapping.doc.hideroot;
  const bool dtd = (top.xml_options & xml_option::dtd) && !hidden;
  const bool schema = (top.xml_options & xml_option::schema) && !hidden;
  if (!dtd && !schema) return true;
  if (schema && !dtd && !(shape.mapping.doc.schema & (xml_schema_bits::inline_ | xml_schema_bits::type)) &&
      shape.duplicate_elements())
    return false;
  OutputFile file;
  if (file_output(top)) file.fd = xml_open_output_file(top.xml_file_name, dtd ? ".dtd" : ".xsd", file.path);
  bool written = true;
  {
    XmlWriter out(file.fd, channel_of(top), file.path);
    if (dtd)
      xml_write_dtd(shape, out);
    else
      (void)xml_write_schema(shape, out);
    written = out.flush();
  }
  return file.close() && written;
}

class QueryWriter final : public ReportXmlWriter {
 public:
  bool begin(query_block& top, bool& schema_only) override {
    const bool memory = xml_memory().on;
    auto state = std::make_shared<DocumentState>(memory);
    report_xml_document(top) = state;
    XmlShape& shape = state->shape;
    const std::uint32_t flags = top.xml_options;
    if (flags & xml_option::mapping_named) {
      if (!shape.mapping.parse(flags, top.mapping_name)) return false;
    } else {
      shape.mapping.reset(flags);
    }
    if (memory) shape.options_apply();
    if (flags & xml_option::mapping_named) (void)shape.mapping.find_root();
    shape.list_output_columns(top);
    if (!shape.build(top)) return false;
    if (!write_description(top, *state)) return false;
    if (flags & xml_option::schema_only) {
      schema_only = true;
      return false;
    }
    if (file_output(top)) state->file.fd = xml_open_output_file(top.xml_file_name, ".xml", state->file.path);
    top.xml_file = state->file.fd;
    state->out = std::make_unique<XmlWriter>(state->file.fd, channel_of(top), state->file.path);
    xml_begin_document(shape, *state->out, top);
    return !state->out->failed();
  }

  const XmlNode* record_template(query_block& top) override {
    DocumentState* state = state_of(top);
    return state ? state->shape.record : nullptr;
  }

  bool write_record(query_block& top, const XmlNode& record) override {
    DocumentState* state = state_of(top);
    if (!state || !state->out) return false;
    state->out->write_tree(record);
    // The terminal pages as the records come; a file takes them in large writes.
    if (!state->out->to_file()) (void)state->out->flush();
    return !state->out->failed();
  }

  bool end(query_block& top) override {
    DocumentState* state = state_of(top);
    if (!state || !state->out) return false;
    state->out->end_element(false);
    const bool written = state->out->flush();
    state->out.reset();
    const bool closed = state->file.close();
    top.xml_file = 0;
    return written && closed;
  }
};

}  // namespace

ReportXmlWriter& xml_query_writer() {
  static QueryWriter writer;
  return writer;
}

}  // namespace kestrune
