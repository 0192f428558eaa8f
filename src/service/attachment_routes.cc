/*
 * Serves a received attachment as a thumbnail or as a file download. Both routes go through
 * attachment_route, which parses the id, runs the route's own body and turns a refusal into a
 * logged answer, while other failures pass on to guarded_route. A thumbnail is sent whole as the
 * response body; a download is handed to a DownloadStream, which owns it and yields it piece by
 * piece.
 */
#include "service/attachment_routes.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <limits>
#include <memory>
#include <system_error>

#include "analysis/attachment_access.h"
#include "contracts/not_found.h"
#include "service/app_log.h"
#include "service/responses.h"

namespace threadmere {
namespace {

// Pieces of a download, read from the file as the client takes them.
constexpr size_t DOWNLOAD_CHUNK_BYTES = 256 * 1024;
// Nothing received may run, even opened by itself in a tab.
constexpr std::string_view SANDBOX = "default-src 'none'; sandbox";

// Ids are positive integers written plainly (no sign, no leading zero);
// anything else names no attachment.
int64_t attachment_id_of(const HttpRequest& request) {
  const std::string& text = request.route_params.at("attachment_id");
  int64_t id = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  // from_chars stops at the first character that is no digit, so the end check refuses "12ab";
  // "007" fails on its leading zero, and a number too large for int64_t on the error code.
  if (text.empty() || text.front() == '-' || text.front() == '0' || error != std::errc() ||
      end != text.data() + text.size() || id < 1) {
    throw NotFound(NotFound::Kind::attachment);
  }
  return id;
}

// The first size parameter decides and later ones are ignored. Without one the size is small; any
// other value, the empty one included, is an error.
RenditionSize size_of(const HttpRequest& request) {
  const std::string* size = nullptr;
  for (const auto& [name, value] : request.query) {
    if (name == "size") {
      size = &value;
      break;
    }
  }
  if (size == nullptr || *size == "small") return RenditionSize::small;
  if (*size == "large") return RenditionSize::large;
  throw invalid_thumbnail_size();
}

// Runs body; a refused place becomes its log line and the forbidden answer.
template <typename Body>
HttpResponse attachment_route(std::string_view route_name, const HttpRequest& request, Body&& body) {
  // The id is parsed outside the inner try, so a malformed one reaches guarded_route as NotFound
  // and writes no refusal line here.
  return guarded_route(route_name, [&] {
    const int64_t id = attachment_id_of(request);
    try {
      return body(id);
    } catch (const AttachmentForbidden& refused) {
      log("Attachment refused route=" + std::string(route_name) + " id=" + std::to_string(id) +
          " reason=" + std::string(attachment_refusal_name(refused.refusal())));
      return problem_response(refused);
    }
  });
}

// Yields the open file if the download has one, otherwise the bytes held in memory. The end of
// either is nullopt, never an empty chunk.
class DownloadStream final : public ChunkSource {
 public:
  explicit DownloadStream(AttachmentDownload download) : download_(std::move(download)) {}

  std::optional<std::string> next() override {
    if (download_.file) {
      std::string chunk(DOWNLOAD_CHUNK_BYTES, '\0');
      ssize_t count = 0;
      // A signal can interrupt read before it delivers anything; that is retried, not treated as a
      // failed download.
      do {
        count = ::read(download_.file->descriptor(), chunk.data(), chunk.size());
      } while (count < 0 && errno == EINTR);
      if (count < 0) throw std::system_error(errno, std::generic_category(), "read");
      if (count == 0) return std::nullopt;
      // read may return less than was asked for, so the chunk is cut to the bytes received;
      // otherwise zero padding would end up in the download.
      chunk.resize(static_cast<size_t>(count));
      return chunk;
    }
    const std::string_view clear = download_.clear.view();
    if (offset_ >= clear.size()) return std::nullopt;
    // substr stops at the end of the data: 600 KiB goes out as 256, 256 and 88 KiB.
    const std::string_view chunk = clear.substr(offset_, DOWNLOAD_CHUNK_BYTES);
    offset_ += chunk.size();
    return std::string(chunk);
  }

  // Gives up the file and the in-memory bytes at once, without waiting for the stream to be
  // destroyed.
  void close() noexcept override {
    download_.file.reset();
    download_.clear.clear();
  }

 private:
  AttachmentDownload download_;
  // Used for the in-memory bytes only; an open file's descriptor keeps its own position.
  size_t offset_ = 0;
};

}  // namespace

ApiProblem invalid_thumbnail_size() { return {"invalid_thumbnail_size", "Size must be small or large.", 400}; }

// Writes the name twice: an ASCII form for clients that ignore filename*, and the exact bytes
// percent-encoded. "é.txt" in UTF-8 becomes "_.txt" and "%C3%A9.txt".
std::string attachment_disposition(std::string_view file_name) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string ascii, encoded;
  for (const char c : file_name) {
    const auto byte = static_cast<unsigned char>(c);
    // Quotes, backslashes and control characters, line breaks among them, become "_", so a name
    // cannot end the quoted string or the header early.
    const bool plain = byte > 0x20 && byte < 0x7f && c != '"' && c != '\\' && c != '%' && c != ';' && c != ',';
    // One stand-in per character: the bytes that continue a UTF-8 character add none.
    if ((byte & 0xC0) != 0x80) ascii += plain || c == ' ' ? c : '_';
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      encoded += c;
    } else {
      encoded += '%';
      // The unsigned byte matters: a negative char would index outside HEX. 0xC3 gives "C", then
      // "3".
      encoded += HEX[byte >> 4];
      encoded += HEX[byte & 0xF];
    }
  }
  return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + encoded;
}

void register_attachment_routes(HttpApp& app) {
  const HttpApp& self = app;
  app.add_route("GET", "/api/attachments/<attachment_id>/thumbnail", [&self](const HttpRequest& request) {
    return attachment_route("attachment_thumbnail", request, [&](int64_t id) {
      const RenditionSize size = size_of(request);
      const std::shared_ptr<const Rendition> rendition = self.analysis().attachments().thumbnail(id, size);
      HttpResponse response;
      response.content_type = std::string(rendition->content_type);
      response.body = rendition->bytes;
      response.set_header("Content-Security-Policy", std::string(SANDBOX));
      return response;
    });
  });
  app.add_route("GET", "/api/attachments/<attachment_id>/file", [&self](const HttpRequest& request) {
    return attachment_route("attachment_file", request, [&](int64_t id) {
      AttachmentDownload download = self.analysis().attachments().download(id);
      HttpResponse response;
      // The generic type, together with the attachment disposition, has a browser save the file
      // instead of displaying it.
      response.content_type = "application/octet-stream";
      // The file name must be read before download is moved into the stream below.
      response.set_header("Content-Disposition", attachment_disposition(download.file_name));
      response.set_header("Content-Security-Policy", std::string(SANDBOX));
      response.chunks = std::make_shared<DownloadStream>(std::move(download));
      return response;
    });
  });
}

}  // namespace threadmere
