/*
 * Works out what each attachment is, whether its file can be had and how large a picture is shown,
 * and hands out thumbnails and downloads. A row read from the archive leads to a file through
 * files_, and a picture's bytes then pass through with_picture_input to the header reader or the
 * renderer. Headers and thumbnails share one cache, keyed by the file's identity and a suffix.
 * Listing tolerates a picture that is refused and leaves out its size, while thumbnail turns the
 * same refusal into a problem for the caller.
 */
#include "analysis/attachment_access.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "contracts/not_found.h"
#include "store/backup_format_error.h"

namespace threadmere {
namespace {

// The entries of these lists are compared with text that lower_ascii has lowered, so a new entry
// must be in lower case or it will never match.
constexpr std::string_view PICTURE_MIME_TYPES[] = {"image/jpeg", "image/jpg",  "image/pjpeg", "image/png",
                                                   "image/gif",  "image/heic", "image/heif",  "image/heic-sequence",
                                                   "image/heif-sequence", "image/webp", "image/tiff"};
constexpr std::string_view PICTURE_UTIS[] = {"public.jpeg", "public.png",  "com.compuserve.gif",    "public.heic",
                                             "public.heif", "public.tiff", "org.webmproject.webp", "public.heics"};
constexpr std::string_view VIDEO_UTIS[] = {"com.apple.quicktime-movie", "public.mpeg-4", "public.movie",
                                           "public.avi", "public.3gpp"};
constexpr std::string_view AUDIO_UTIS[] = {"com.apple.coreaudio-format", "public.audio", "public.mp3",
                                           "com.apple.m4a-audio", "public.aiff-audio", "com.microsoft.waveform-audio",
                                           "org.3gpp.adaptive-multi-rate-audio"};
constexpr std::string_view PICTURE_EXTENSIONS[] = {"jpg", "jpeg", "png", "gif", "heic", "heif", "webp", "tif", "tiff"};
constexpr std::string_view VIDEO_EXTENSIONS[] = {"mov", "mp4", "m4v", "3gp", "avi"};
constexpr std::string_view AUDIO_EXTENSIONS[] = {"caf", "m4a", "mp3", "wav", "aac", "amr", "aiff"};

// Keeps a header's cache entry, which holds a width and height but no picture, apart from the
// renditions that size_key names for the same file. With a shared key thumbnail could return an
// entry without a picture.
constexpr std::string_view HEADER_KEY = "|header";
constexpr std::string_view FALLBACK_FILE_NAME = "attachment";

std::string lower_ascii(std::string_view text) {
  std::string lower(text);
  // Only A to Z change, so the result does not depend on the locale and the bytes of UTF-8
  // characters stay as they are.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return lower;
}

template <size_t N>
bool listed(const std::string_view (&list)[N], std::string_view value) {
  return std::find(std::begin(list), std::end(list), value) != std::end(list);
}

std::optional<AttachmentKind> kind_of_mime_type(std::string_view mime_type) {
  // Parameters after a semicolon are dropped and case is ignored: "Image/PNG; name=a" is looked up
  // as "image/png". Without a semicolon, find gives npos and the whole text is kept.
  const std::string type = lower_ascii(mime_type.substr(0, mime_type.find(';')));
  if (listed(PICTURE_MIME_TYPES, type)) return AttachmentKind::image;
  if (type.starts_with("video/")) return AttachmentKind::video;
  if (type.starts_with("audio/")) return AttachmentKind::audio;
  // Null means that the type says nothing, which sends attachment_kind_of on to the UTI. A
  // specific type outside the lists, such as "image/svg+xml", is an answer in itself: it gives
  // file and ends the search.
  if (type.empty() || type == "application/octet-stream") return std::nullopt;
  return AttachmentKind::file;
}

std::optional<AttachmentKind> kind_of_uti(std::string_view uti) {
  const std::string type = lower_ascii(uti);
  if (listed(PICTURE_UTIS, type)) return AttachmentKind::image;
  if (listed(VIDEO_UTIS, type)) return AttachmentKind::video;
  if (listed(AUDIO_UTIS, type)) return AttachmentKind::audio;
  // "public.data" is as uninformative as an empty UTI, so the sent name gets to decide.
  if (type.empty() || type == "public.data") return std::nullopt;
  return AttachmentKind::file;
}

AttachmentKind kind_of_name(std::string_view name) {
  // The last dot decides, so "trip.mov.PNG" is an image. A name that ends in a dot has an empty
  // extension, which no list holds, and counts as a file.
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return AttachmentKind::file;
  const std::string extension = lower_ascii(name.substr(dot + 1));
  if (listed(PICTURE_EXTENSIONS, extension)) return AttachmentKind::image;
  if (listed(VIDEO_EXTENSIONS, extension)) return AttachmentKind::video;
  if (listed(AUDIO_EXTENSIONS, extension)) return AttachmentKind::audio;
  return AttachmentKind::file;
}

ApiProblem problem_of(PictureProblem problem) {
  switch (problem) {
    case PictureProblem::not_a_picture:
      return not_a_picture();
    case PictureProblem::too_large:
      return picture_too_large();
    case PictureProblem::unreadable:
      break;
  }
  return picture_unreadable();
}

// use(input) on the file's bytes: read from its descriptor, or decrypted
// into memory first, within the byte limit. Throws PictureRefused.
template <typename Use>
auto with_picture_input(const AttachmentFile& file, Use&& use) {
  if (!file.encrypted()) return use(PictureInput::of_descriptor(file.descriptor(), file.size()));
  // Checked before decrypting, so that an oversized file is not brought into memory at all. A file
  // of exactly the limit passes.
  if (file.size() > MAX_PICTURE_BYTES) throw PictureRefused(PictureProblem::too_large);
  SecretBytes clear;
  try {
    clear = file.decrypt();
  } catch (const BackupFormatError&) {
    // Both kinds of failure become PictureRefused, so callers handle a file that does not decrypt
    // just like a picture that does not decode.
    throw PictureRefused(PictureProblem::unreadable);
  } catch (const std::filesystem::filesystem_error&) {
    throw PictureRefused(PictureProblem::unreadable);
  }
  // The input is made from a view of clear, which lives until this function returns. What use
  // returns must therefore not point back into the input.
  return use(PictureInput::of_bytes(clear.view()));
}

std::string_view size_key(RenditionSize size) { return size == RenditionSize::small ? "|small" : "|large"; }

}  // namespace

std::string_view attachment_kind_name(AttachmentKind kind) {
  switch (kind) {
    case AttachmentKind::image:
      return "image";
    case AttachmentKind::video:
      return "video";
    case AttachmentKind::audio:
      return "audio";
    case AttachmentKind::file:
      break;
  }
  return "file";
}

AttachmentKind attachment_kind_of(const AttachmentRow& row) {
  // The sticker flag outranks every stated type. Otherwise the first source with an answer wins:
  // "application/octet-stream" with "public.data" and the name "clip.MOV" falls through twice and
  // gives video.
  if (row.is_sticker) return AttachmentKind::image;
  if (row.mime_type) {
    if (const std::optional<AttachmentKind> kind = kind_of_mime_type(*row.mime_type)) return *kind;
  }
  if (row.uti) {
    if (const std::optional<AttachmentKind> kind = kind_of_uti(*row.uti)) return *kind;
  }
  return kind_of_name(row.transfer_name.value_or(""));
}

JsonValue AttachmentRecord::to_json() const {
  JsonValue record = JsonValue::object();
  record["attachment_id"] = attachment_id;
  record["name"] = json_or_null(name);
  record["mime_type"] = json_or_null(mime_type);
  record["bytes"] = json_or_null(bytes);
  record["kind"] = std::string(attachment_kind_name(kind));
  record["available"] = available;
  record["width"] = size ? JsonValue(size->width) : JsonValue(nullptr);
  record["height"] = size ? JsonValue(size->height) : JsonValue(nullptr);
  return record;
}

ApiProblem not_a_picture() { return {"not_a_picture", "The attachment is not a picture that can be shown.", 415}; }
ApiProblem picture_too_large() { return {"picture_too_large", "The picture is too large to show.", 422}; }
ApiProblem picture_unreadable() { return {"picture_unreadable", "The picture is damaged and cannot be shown.", 422}; }
ApiProblem attachment_unreadable() {
  return {"attachment_unreadable", "The attachment's file is damaged and cannot be read.", 422};
}

std::string download_file_name(const std::optional<std::string>& transfer_name) {
  // Viewed in place: value_or would hand back a temporary.
  std::string_view name = transfer_name ? std::string_view(*transfer_name) : std::string_view();
  // Both separators count on every platform, so "../a/b.png" and "a\b.png" each leave "b.png". A
  // name that ends in a separator leaves nothing and gets the fallback name.
  if (const size_t slash = name.find_last_of("/\\"); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  std::string cleaned;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    // The comparison needs the unsigned byte: where char is signed, the bytes of UTF-8 characters
    // are negative and would all pass as below 0x20, turning an accented name into underscores.
    cleaned += byte < 0x20 || byte == 0x7f || c == '"' ? '_' : c;
  }
  while (!cleaned.empty() && (cleaned.front() == ' ' || cleaned.front() == '.')) cleaned.erase(0, 1);
  while (!cleaned.empty() && cleaned.back() == ' ') cleaned.pop_back();
  // Leading dots and spaces are gone by now, so ".notes" is handed out as "notes", and a name such
  // as ".." ends up empty and gets the fallback.
  return cleaned.empty() ? std::string(FALLBACK_FILE_NAME) : cleaned;
}

AttachmentAccess::AttachmentAccess(const Archive& archive, size_t cache_bytes)
    : archive_(archive), files_(archive), cache_(cache_bytes) {}

AttachmentRow AttachmentAccess::row(int64_t attachment_id) const {
  std::optional<AttachmentRow> found =
      with_reader(archive_, [&](const Reader& reader) { return read_attachment(reader, attachment_id); });
  if (!found) throw NotFound(NotFound::Kind::attachment);
  return std::move(*found);
}

AttachmentFile AttachmentAccess::open(const AttachmentRow& row) const {
  // Each state settles which optional may be read: refusal under refused, and file once the switch
  // has let available through. A new state needs its own case here, or it would reach the
  // dereference of file.
  AttachmentLookup lookup = files_.open(row.filename);
  switch (lookup.state) {
    case AttachmentState::refused:
      throw AttachmentForbidden(*lookup.refusal);
    case AttachmentState::missing:
      throw NotFound(NotFound::Kind::attachment_file);
    case AttachmentState::available:
      break;
  }
  return std::move(*lookup.file);
}

AttachmentRecord AttachmentAccess::record_of(const AttachmentRow& row) {
  AttachmentRecord record;
  record.attachment_id = row.attachment_id;
  record.name = row.transfer_name;
  record.mime_type = row.mime_type;
  record.bytes = row.total_bytes;
  record.kind = attachment_kind_of(row);
  // Other kinds need no look inside the file, so locating it is enough. A picture is opened
  // because its size comes from its header.
  if (record.kind != AttachmentKind::image) {
    record.available = files_.locate(row.filename).state == AttachmentState::available;
    return record;
  }
  AttachmentLookup lookup = files_.open(row.filename);
  record.available = lookup.state == AttachmentState::available;
  if (!lookup.file) return record;
  try {
    const std::shared_ptr<const Rendition> header =
        cache_.get_or_make(lookup.file->identity() + std::string(HEADER_KEY), [&] {
          const PictureHeader read = with_picture_input(
              *lookup.file, [](const PictureInput& input) { return read_picture_header(input); });
          // The cache stores renditions, so the header travels as one with its first two fields
          // empty and only width and height filled in.
          return Rendition{{}, {}, read.width, read.height};
        });
    record.size = PictureHeader{header->width, header->height};
  } catch (const PictureRefused&) {
    // Shown as a file of its stated type, without a size.
  }
  return record;
}

std::unordered_map<int64_t, std::vector<AttachmentRecord>> AttachmentAccess::message_attachments(
    std::span<const int64_t> message_ids) {
  // The rows are read in full before the loop starts, so opening files and reading picture headers
  // happens after with_reader has returned.
  const std::unordered_map<int64_t, std::vector<AttachmentRow>> rows =
      with_reader(archive_, [&](const Reader& reader) { return read_message_attachments(reader, message_ids); });
  std::unordered_map<int64_t, std::vector<AttachmentRecord>> records;
  for (const auto& [message_id, message_rows] : rows) {
    std::vector<AttachmentRecord>& message_records = records[message_id];
    for (const AttachmentRow& attachment : message_rows) message_records.push_back(record_of(attachment));
  }
  return records;
}

std::shared_ptr<const Rendition> AttachmentAccess::thumbnail(int64_t attachment_id, RenditionSize size) {
  const AttachmentRow attachment = row(attachment_id);
  // Tested before the file is opened, so an attachment of another kind gets not_a_picture even
  // when its file is missing or its place is refused.
  if (attachment_kind_of(attachment) != AttachmentKind::image) throw not_a_picture();
  const AttachmentFile file = open(attachment);
  try {
    // The picture is decrypted and rendered inside the callback, so that work is left to the cache
    // to ask for. The size is part of the key because small and large are separate entries of one
    // file.
    return cache_.get_or_make(file.identity() + std::string(size_key(size)), [&] {
      return with_picture_input(file, [&](const PictureInput& input) { return render_picture(input, size); });
    });
  } catch (const PictureRefused& refused) {
    throw problem_of(refused.problem());
  }
}

AttachmentDownload AttachmentAccess::download(int64_t attachment_id) {
  const AttachmentRow attachment = row(attachment_id);
  AttachmentFile file = open(attachment);
  AttachmentDownload download;
  download.file_name = download_file_name(attachment.transfer_name);
  // Taken before the file is moved into the download below, after which it must not be asked for
  // its size.
  download.size = file.size();
  if (file.encrypted()) {
    try {
      // Decryption finishes before the download is returned, so a damaged file ends as a problem
      // and not as a download that breaks off halfway.
      download.clear = file.decrypt();
    } catch (const BackupFormatError&) {
      throw attachment_unreadable();
    } catch (const std::filesystem::filesystem_error&) {
      throw attachment_unreadable();
    }
  } else {
    // The opened file itself moves into the download, so the caller reads the very file that was
    // checked here and need not look it up by path again.
    download.file.emplace(std::move(file));
  }
  return download;
}

}  // namespace threadmere
