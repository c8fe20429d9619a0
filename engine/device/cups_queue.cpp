#include "device/cups_queue.h"

#include <cups/cups.h>

#include <algorithm>

namespace kestrune {

namespace {

constexpr std::size_t send_size = 64 * 1024;
constexpr int connect_timeout_ms = 30000;

http_t* connect_service() {
  return httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, connect_timeout_ms,
                      nullptr);
}

std::string printer_uri(const std::string& name) {
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(),
                   "/printers/%s", name.c_str());
  return uri;
}

std::vector<std::string> texts_of(ipp_t* response, const char* name) {
  std::vector<std::string> out;
  ipp_attribute_t* attr = ippFindAttribute(response, name, IPP_TAG_ZERO);
  const int count = attr ? ippGetCount(attr) : 0;
  for (int i = 0; i < count; ++i)
    if (const char* text = ippGetString(attr, i, nullptr)) out.emplace_back(text);
  return out;
}

// A scheduler that cannot be reached answers with a status of its own making; a queue that
// does not exist is "not found".
QueueLookup lookup_of(ipp_status_t status) {
  if (status <= IPP_STATUS_OK_EVENTS_COMPLETE) return QueueLookup::found;
  if (status == IPP_STATUS_ERROR_NOT_FOUND) return QueueLookup::no_queue;
  return QueueLookup::unreachable;
}

}  // namespace

struct CupsJob::Connection {
  http_t* http = nullptr;
  ~Connection() {
    if (http) httpClose(http);
  }
};

bool QueueInfo::raw() const { return make_and_model == "Local Raw Printer" || !takes_text(); }

bool QueueInfo::takes_text() const {
  return std::find(formats.begin(), formats.end(), "text/plain") != formats.end();
}

bool QueueInfo::has_media(STR name) const {
  return std::find(media.begin(), media.end(), name) != media.end();
}

QueueLookup cups_find_queue(const std::string& name, QueueInfo& info) {
  static const char* const wanted[] = {"document-format-supported", "media-supported",
                                       "printer-make-and-model"};
  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printer_uri(name).c_str());
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3, nullptr, wanted);
  ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
  const QueueLookup result = lookup_of(cupsLastError());
  if (result == QueueLookup::found && response) {
    info.name = name;
    info.formats = texts_of(response, "document-format-supported");
    info.media = texts_of(response, "media-supported");
    const std::vector<std::string> model = texts_of(response, "printer-make-and-model");
    info.make_and_model = model.empty() ? std::string() : model.front();
  }
  ippDelete(response);
  return response || result != QueueLookup::found ? result : QueueLookup::unreachable;
}

QueueLookup cups_default_queue(std::string& name) {
  const char* found = cupsGetDefault2(CUPS_HTTP_DEFAULT);
  name = found ? found : "";
  if (found) return QueueLookup::found;
  return cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND || cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE
             ? QueueLookup::no_queue
             : QueueLookup::unreachable;
}

std::string cups_error_text() {
  const char* text = cupsLastErrorString();
  return text && *text ? text : ippErrorString(cupsLastError());
}

CupsJob::CupsJob() = default;

CupsJob::~CupsJob() {
  if (open_) cancel();
}

bool CupsJob::start(const std::string& queue, const std::string& title, const JobOptions& options,
                    const std::string& format) {
  connection_ = std::make_unique<Connection>();
  connection_->http = connect_service();
  if (!connection_->http) {
    error_ = cups_error_text();
    connection_.reset();
    return false;
  }
  queue_ = queue;
  cups_option_t* list = nullptr;
  int count = 0;
  for (const auto& [name, value] : options) count = cupsAddOption(name.c_str(), value.c_str(), count, &list);
  id_ = cupsCreateJob(connection_->http, queue.c_str(), title.c_str(), count, list);
  cupsFreeOptions(count, list);
  if (id_ <= 0) {
    error_ = cups_error_text();
    id_ = 0;
    disconnect();
    return false;
  }
  open_ = true;
  if (cupsStartDocument(connection_->http, queue.c_str(), id_, title.c_str(), format.c_str(), 1) !=
      HTTP_STATUS_CONTINUE) {
    // The cancellation has its own outcome; the failure to report is the start's.
    error_ = cups_error_text();
    cancel();
    return false;
  }
  return true;
}

bool CupsJob::send_buffer() {
  if (buffer_.empty()) return true;
  const http_status_t status = cupsWriteRequestData(connection_->http, buffer_.data(), buffer_.size());
  buffer_.clear();
  if (status == HTTP_STATUS_CONTINUE) return true;
  // The refusal is the answer to the document's request, not an IPP status.
  error_ = httpStatus(status);
  return false;
}

bool CupsJob::write(STR bytes) {
  if (!open_) return false;
  buffer_.append(bytes);
  return buffer_.size() < send_size || send_buffer();
}

bool CupsJob::finish() {
  if (!open_) return false;
  const bool sent = send_buffer();
  const ipp_status_t status = cupsFinishDocument(connection_->http, queue_.c_str());
  open_ = false;
  disconnect();
  if (sent && status <= IPP_STATUS_OK_EVENTS_COMPLETE) return true;
  error_ = cups_error_text();
  cancel();
  return false;
}

void CupsJob::cancel() {
  open_ = false;
  disconnect();
  if (id_ > 0) {
    // The job's own connection may be in the middle of its document: a fresh one cancels.
    if (http_t* http = connect_service()) {
      (void)cupsCancelJob2(http, queue_.c_str(), id_, 0);
      httpClose(http);
    }
  }
}

void CupsJob::disconnect() { connection_.reset(); }

}  // namespace kestrune
