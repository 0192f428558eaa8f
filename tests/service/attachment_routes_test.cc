/*
 * Checks over HTTP what the attachment routes hand out: thumbnails, downloads, the attachment
 * lists on message pages, and media pages. Each fixture test gets its own home folder: the
 * constructor builds the database and copies it there, and SetUp writes the attachment files
 * beside it. The test then opens an Archive on that copy, puts a TestServer over it and asks
 * through its client. Attachment ids follow the order of the add() calls, and the enum, the
 * numbers written into request paths and the expected log lines all rest on that order, so an
 * attachment inserted in the middle shifts them. One test without the fixture calls
 * attachment_disposition directly.
 */
#include "service/attachment_routes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/messages_fixture.h"
#include "support/picture_fixtures.h"
#include "support/test_server.h"

namespace threadmere {
namespace {

using testing::cocoa_ns_utc;
using testing::make_picture;
using testing::MessagesFixture;
using testing::PictureFormat;
using testing::ScopedHome;
using testing::ScopedTimeZone;
using testing::TestServer;

using Json = nlohmann::ordered_json;

// Creates the missing parent folders first, since an ofstream does not. The stream is a temporary,
// so it is flushed and closed before the function returns and a server started afterwards reads
// the whole file.
void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// One attachment row and the file it points to. add() turns it into SQL, queues its bytes for
// SetUp and keeps a copy in stored_ for the tests to compare with.
struct Attached {
  std::string below;  // under Attachments/; the stored filename, when it starts with '/' or '~'
  std::string mime_type;
  std::string transfer_name;
  std::optional<std::string> bytes;  // nullopt: not on this computer
};

// The live database of a home (so its Attachments folder is looked in): one
// chat whose messages carry every kind of attachment and of trouble, and a
// second chat with one picture of its own.
class AttachmentRoutesTest : public ::testing::Test {
 protected:
  // Made once for every test: the bomb takes a moment to write.
  struct Pictures {
    // Orientation 6 means the stored 640 by 480 pixels are shown turned, as 480 by 640. The tests
    // expect the turned size both in thumbnails and in the listed width and height.
    std::string jpeg = make_picture({.format = PictureFormat::jpeg, .width = 640, .height = 480, .orientation = 6,
                                     .private_metadata = true});
    std::string png = make_picture({.format = PictureFormat::png, .width = 300, .height = 200, .transparent = true});
    std::string heic = make_picture({.format = PictureFormat::heic, .width = 400, .height = 300});
    // Members are initialised in the order they are declared, so this has to stay below heic;
    // above it, the string it cuts would not exist yet.
    std::string truncated = heic.substr(0, heic.size() / 2);
    // 12000 times 10000 is 120 million pixels. The thumbnail route must refuse it with 422, yet it
    // is still listed as a picture because its stated type is image/png.
    std::string bomb = testing::make_png_bomb(12000, 10000);
  };
  // The local static is built on the first call and shared by every later fixture object, although
  // GoogleTest constructs a new fixture for each test.
  static const Pictures& pictures() {
    static const Pictures made;
    return made;
  }

  // Everything here is order-bound: the extra columns come before the rows that name them, the
  // rows before finish(), and finish() before the copy. A row added after the copy would not be
  // seen by the tests, which open the copy and not the fixture's own file.
  AttachmentRoutesTest() : utc_("UTC") {
    jpeg_ = pictures().jpeg;
    png_ = pictures().png;
    heic_ = pictures().heic;
    const std::string& truncated = pictures().truncated;

    fixture_.execute(
        "ALTER TABLE attachment ADD COLUMN mime_type TEXT; ALTER TABLE attachment ADD COLUMN transfer_name TEXT;"
        "ALTER TABLE attachment ADD COLUMN total_bytes INTEGER; ALTER TABLE attachment ADD COLUMN uti TEXT;"
        "ALTER TABLE attachment ADD COLUMN is_sticker INTEGER DEFAULT 0;");
    chat_ = fixture_.add_chat("Photos");
    other_ = fixture_.add_chat("Other");
    const int64_t handle = fixture_.add_handle("+15550100");
    fixture_.join_handle(chat_, handle);
    fixture_.join_handle(other_, fixture_.add_handle("+15550199"));

    add(chat_, "first photo", {{"aa/00/G1/IMG_0001.JPG", "image/jpeg", "IMG_0001.JPG", jpeg_}});
    // Two attachments on one message show that order is kept within a message, and that the media
    // page takes the PNG and leaves out the PDF beside it.
    add(chat_, "", {{"aa/00/G2/shot.png", "image/png", "Screenshot 1.png", png_},
                    {"aa/00/G3/doc.pdf", "application/pdf", "Plan \"final\".pdf", std::string("%PDF-1.4 tiny")}});
    // Added without add(), so its id is kept in text_only_ and not in messages_. It still takes a
    // date from next_date(), which places it between the PNG message and the HEIC one.
    text_only_ = fixture_.add_chat_message(chat_, {.text = "no attachment", .date = next_date(), .handle_id = handle});
    add(chat_, "heic", {{"aa/00/G4/IMG_0004.HEIC", "image/heic", "IMG_0004.HEIC", heic_}});
    add(chat_, "", {{"aa/00/G5/IMG_0005.JPG", "image/jpeg", "IMG_0005.JPG", std::nullopt}});
    // Three ways to leave the Attachments folder: the first path climbs, since aa/../../chat.db
    // under Attachments is Messages/chat.db; the second is absolute; the third looks ordinary but
    // is a symbolic link, made at the end of this constructor. Being on one message, they also
    // make a media page of three items.
    add(chat_, "hostile",
        {{"~/Library/Messages/Attachments/aa/../../chat.db", "image/jpeg", "IMG_0006.JPG", std::nullopt},
         {"/etc/passwd", "image/jpeg", "IMG_0007.JPG", std::nullopt},
         {"aa/00/G8/IMG_0008.JPG", "image/jpeg", "IMG_0008.JPG", std::nullopt}});
    add(chat_, "", {{"aa/00/G9/drawing.svg", "image/svg+xml", "drawing.svg",
                     std::string("<svg xmlns='http://www.w3.org/2000/svg' onload='alert(1)'/>")}});
    add(chat_, "", {{"aa/00/GA/bomb.png", "image/png", "bomb.png", pictures().bomb}});
    add(chat_, "", {{"aa/00/GB/cut.heic", "image/heic", "cut.heic", truncated}});
    add(chat_, "", {{"aa/00/GC/page.html", "text/html", "../../page.html", std::string("<script>alert(1)</script>")}});
    add(other_, "elsewhere", {{"bb/00/GD/IMG_0013.JPG", "image/jpeg", "IMG_0013.JPG", jpeg_}});
    fixture_.finish();

    std::filesystem::create_directories(messages_folder());
    std::filesystem::copy_file(fixture_.path(), messages_folder() / "chat.db");
    std::filesystem::create_directories(messages_folder() / "Attachments/aa/00/G8");
    // A relative link is resolved from the folder that holds it: four steps up from G8 pass 00, aa
    // and Attachments and end in Messages, so the link reaches the real chat.db. The target
    // exists, so the refusal cannot be mistaken for a missing file.
    std::filesystem::create_symlink("../../../../chat.db", messages_folder() / "Attachments/aa/00/G8/IMG_0008.JPG");
  }

  std::filesystem::path messages_folder() const { return home_.path() / "Library" / "Messages"; }

  // Each call is one minute later than the last, starting at 09:00, so no two messages share a
  // date and newest first is exactly the reverse of the order of adding.
  int64_t next_date() { return cocoa_ns_utc(2024, 3, 1, 9, minute_++); }

  // Adds one message with its attachments in the given order. An empty text is passed on as
  // nullopt, for a message that is only pictures. Files are queued and not written here; SetUp
  // writes them once the constructor is done.
  void add(int64_t chat, const std::string& text, const std::vector<Attached>& attachments) {
    const int64_t message = fixture_.add_chat_message(
        chat, {.text = text.empty() ? std::nullopt : std::optional(text), .date = next_date(),
               .cache_has_attachments = 1});
    for (const Attached& attached : attachments) {
      const std::string filename = attached.below.starts_with('/') || attached.below.starts_with('~')
                                       ? attached.below
                                       : "~/Library/Messages/Attachments/" + attached.below;
      // The INSERT gives no id, so attachment_count_ must keep step with the ids the table hands
      // out, 1 for the first row; the join row below uses it as the attachment's id. Only
      // transfer_name has its apostrophes doubled, so below and mime_type must not contain any. An
      // attachment without bytes is recorded as 1000 bytes long.
      fixture_.execute("INSERT INTO attachment (guid, filename, mime_type, transfer_name, total_bytes) VALUES ('g" +
                       std::to_string(++attachment_count_) + "', '" + filename + "', '" + attached.mime_type + "', '" +
                       replace_quotes(attached.transfer_name) + "', " +
                       std::to_string(attached.bytes ? attached.bytes->size() : 1000) + ")");
      fixture_.execute("INSERT INTO message_attachment_join (message_id, attachment_id) VALUES (" +
                       std::to_string(message) + ", " + std::to_string(attachment_count_) + ")");
      // Only files inside Attachments are written. IMG_0008.JPG must stay without bytes: writing
      // it would follow the symbolic link and overwrite chat.db.
      if (attached.bytes && !attached.below.starts_with('/') && !attached.below.starts_with('~')) {
        pending_files_.emplace_back(attached.below, *attached.bytes);
      }
      stored_[attachment_count_] = attached;
    }
    messages_.push_back(message);
  }

  // Doubles each apostrophe, as an SQL string literal needs. Stepping by two passes over the pair
  // just made: in it's the mark is found at 2, the text becomes it''s and the search goes on from
  // 4. A step of one would find the second mark and never end.
  static std::string replace_quotes(std::string text) {
    for (size_t at = 0; (at = text.find('\'', at)) != std::string::npos; at += 2) text.insert(at, "'");
    return text;
  }

  void SetUp() override {
    for (const auto& [below, bytes] : pending_files_) write_bytes(messages_folder() / "Attachments" / below, bytes);
  }

  // Members are constructed in this order, so the time zone and the home are set before the
  // fixture exists, and they are put back only after it is destroyed.
  ScopedTimeZone utc_;
  ScopedHome home_;
  MessagesFixture fixture_;
  int64_t chat_ = 0, other_ = 0, text_only_ = 0;
  int minute_ = 0;
  int64_t attachment_count_ = 0;
  // Ids of the messages made by add(), in order. The text-only message is not among them, so index
  // 3 is the missing JPEG and index 4 the message with three paths that lead outside.
  std::vector<int64_t> messages_;
  std::vector<std::pair<std::string, std::string>> pending_files_;
  // Keyed by attachment id. Tests call bytes.value() on an entry, which throws for an attachment
  // that was added without bytes.
  std::map<int64_t, Attached> stored_;
  std::string jpeg_, png_, heic_;
};

// Attachment ids in the order they were added above.
enum : int64_t { JPEG = 1, PNG, PDF, HEIC, MISSING, CLIMBS, ELSEWHERE, LINK_OUT, SVG, BOMB, CUT, HTML, OTHER_CHAT };

// Sums up an answer as its status and error code, such as 404 attachment_missing, so that one
// comparison checks both. An answer of another shape becomes text in angle brackets, which equals
// no expected value and shows in the failure message what came instead.
std::string problem_code(const httplib::Result& result) {
  if (!result) return "<no answer>";
  // The false turns exceptions off: a body that is not JSON, such as a picture, gives a discarded
  // value that the next line reports.
  const Json body = Json::parse(result->body, nullptr, false);
  if (body.is_discarded() || !body.contains("error")) return "<" + std::to_string(result->status) + " not a problem>";
  return std::to_string(result->status) + " " + body["error"]["code"].get<std::string>();
}

TEST_F(AttachmentRoutesTest, ThumbnailsAreRenditionsMadeHereUprightAndWithoutMetadata) {
  // Declared before the server, so it is destroyed after it.
  Archive archive(messages_folder() / "chat.db");
  TestServer server(archive);
  auto client = server.client();
  const struct {
    int64_t id;
    std::string size;
    std::string want_type;
    int want_width, want_height;
  } cases[] = {
      {JPEG, "", "image/jpeg", 240, 320},  // turned by its orientation tag
      {JPEG, "?size=small", "image/jpeg", 240, 320},
      {JPEG, "?size=large", "image/jpeg", 480, 640},  // never enlarged
      {PNG, "?size=small", "image/webp", 300, 200},  // transparency kept
      {HEIC, "?size=small", "image/jpeg", 320, 240},
  };
  // The small sizes come from fitting the upright picture into 320 by 320: 480 by 640 is halved to
  // 240 by 320, 400 by 300 shrinks by 0.8 to 320 by 240, and 300 by 200 already fits and keeps its
  // size. With no size given, the answer is the small one.
  for (const auto& c : cases) {
    const std::string target = "/api/attachments/" + std::to_string(c.id) + "/thumbnail" + c.size;
    auto result = client.Get(target);
    ASSERT_TRUE(result) << target;
    ASSERT_EQ(result->status, 200) << target << " " << result->body;
    EXPECT_EQ(result->get_header_value("Content-Type"), c.want_type) << target;
    EXPECT_EQ(result->get_header_value("Content-Security-Policy"), "default-src 'none'; sandbox") << target;
    EXPECT_EQ(result->get_header_value("X-Content-Type-Options"), "nosniff") << target;
    const testing::DecodedPicture decoded = testing::decode_picture(result->body);
    EXPECT_EQ(decoded.width, c.want_width) << target;
    EXPECT_EQ(decoded.height, c.want_height) << target;
    EXPECT_FALSE(decoded.has_exif || decoded.has_xmp || decoded.has_iptc || decoded.has_icc) << target;
    // Looks through the raw bytes as well, in case the marker survives somewhere the decoder does
    // not report. It is the JPEG cases that test this, since only that picture is made with
    // private metadata.
    EXPECT_EQ(result->body.find(testing::PRIVATE_METADATA_MARKER), std::string::npos) << target;
    // At size=large the JPEG keeps its upright 480 by 640, so the dimensions alone would not show
    // that it was encoded anew.
    EXPECT_NE(result->body, stored_[c.id].bytes.value()) << "never the received bytes: " << target;
  }
}

TEST_F(AttachmentRoutesTest, EveryFailureIsAJsonProblemAndRefusalsAreLoggedWithoutTheirPath) {
  Archive archive(messages_folder() / "chat.db");
  TestServer server(archive);
  auto client = server.client();
  // Ids count only in their plain decimal form: a leading zero, an exponent, an encoded space or a
  // number beyond 64 bits gets the same 404 as an id that does not exist. The size is judged
  // before the id is looked up, so 999 with size=huge gives 400 and not 404.
  const struct {
    std::string target;
    std::string want;
  } cases[] = {
      {"/api/attachments/999/thumbnail", "404 attachment_not_found"},
      {"/api/attachments/0/thumbnail", "404 attachment_not_found"},
      {"/api/attachments/-1/file", "404 attachment_not_found"},
      {"/api/attachments/01/thumbnail", "404 attachment_not_found"},
      {"/api/attachments/1e3/thumbnail", "404 attachment_not_found"},
      {"/api/attachments/%201/file", "404 attachment_not_found"},
      {"/api/attachments/99999999999999999999999/thumbnail", "404 attachment_not_found"},
      {"/api/attachments/abc/file", "404 attachment_not_found"},
      {"/api/attachments/1/thumbnail?size=huge", "400 invalid_thumbnail_size"},
      {"/api/attachments/1/thumbnail?size=", "400 invalid_thumbnail_size"},
      {"/api/attachments/999/thumbnail?size=huge", "400 invalid_thumbnail_size"},
      {"/api/attachments/3/thumbnail", "415 not_a_picture"},    // a PDF
      {"/api/attachments/9/thumbnail", "415 not_a_picture"},    // an SVG is never drawn
      {"/api/attachments/12/thumbnail", "415 not_a_picture"},   // nor HTML
      {"/api/attachments/5/thumbnail", "404 attachment_missing"},
      {"/api/attachments/5/file", "404 attachment_missing"},
      {"/api/attachments/6/thumbnail", "403 forbidden"},
      {"/api/attachments/6/file", "403 forbidden"},
      {"/api/attachments/7/file", "403 forbidden"},
      {"/api/attachments/8/thumbnail", "403 forbidden"},
      {"/api/attachments/8/file", "403 forbidden"},
      {"/api/attachments/10/thumbnail", "422 picture_too_large"},  // 120 megapixels in a few kilobytes
      {"/api/attachments/11/thumbnail?size=large", "422 picture_unreadable"},  // a HEIC cut short
  };
  for (const auto& c : cases) EXPECT_EQ(problem_code(client.Get(c.target)), c.want) << c.target;

  const std::string log = home_.log_text();
  // One line for each refusal reason, read after all the requests above. Route, id and reason are
  // enough to find the attachment's row without writing its path.
  for (const char* line : {"Attachment refused route=attachment_thumbnail id=6 reason=climbs_out",
                           "Attachment refused route=attachment_file id=7 reason=elsewhere",
                           "Attachment refused route=attachment_file id=8 reason=link_out"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  // The slash in Attachments/ matters: it matches a logged path but not the words Attachment
  // refused, which have to be there.
  for (const char* private_part : {"passwd", "chat.db", "IMG_0008", "Attachments/", "/etc"}) {
    EXPECT_EQ(log.find(private_part), std::string::npos) << private_part << "\n" << log;
  }
}

TEST_F(AttachmentRoutesTest, FilesAreDownloadsOnly) {
  Archive archive(messages_folder() / "chat.db");
  TestServer server(archive);
  auto client = server.client();
  const struct {
    int64_t id;
    std::string want_disposition;
  } cases[] = {
      {SVG, "attachment; filename=\"drawing.svg\"; filename*=UTF-8''drawing.svg"},
      {PDF, "attachment; filename=\"Plan _final_.pdf\"; filename*=UTF-8''Plan%20_final_.pdf"},  // no quote survives
      {HTML, "attachment; filename=\"page.html\"; filename*=UTF-8''page.html"},  // no folder of the sender's
      {JPEG, "attachment; filename=\"IMG_0001.JPG\"; filename*=UTF-8''IMG_0001.JPG"},
  };
  for (const auto& c : cases) {
    auto result = client.Get("/api/attachments/" + std::to_string(c.id) + "/file");
    ASSERT_TRUE(result);
    ASSERT_EQ(result->status, 200) << c.id;
    // The same type for every file, whatever the database states, so that a browser does not open
    // the SVG or the HTML as a page.
    EXPECT_EQ(result->get_header_value("Content-Type"), "application/octet-stream") << c.id;
    // As sent: the client library would decode the percent-encoded name.
    const std::string raw = server.raw_exchange("GET /api/attachments/" + std::to_string(c.id) +
                                                "/file HTTP/1.1\r\nHost: " + server.authority() +
                                                "\r\nConnection: close\r\n\r\n");
    // The line breaks on both sides make this match the whole header line, so anything added
    // before or after the expected value fails. Only the head is printed on failure, as the body
    // may be binary.
    EXPECT_NE(raw.find("\r\nContent-Disposition: " + c.want_disposition + "\r\n"), std::string::npos)
        << c.id << "\n" << raw.substr(0, raw.find("\r\n\r\n"));
    EXPECT_EQ(result->get_header_value("X-Content-Type-Options"), "nosniff") << c.id;
    EXPECT_EQ(result->get_header_value("Content-Security-Policy"), "default-src 'none'; sandbox") << c.id;
    // Unlike a thumbnail, a download is the received file byte for byte, metadata included.
    EXPECT_EQ(result->body, stored_[c.id].bytes.value()) << c.id;
  }
}

// The plain filename puts one underscore for each character it cannot carry, not for each byte: é
// is two bytes in UTF-8, C3 A9, but gives a single underscore there and %C3%A9 in the second form.
TEST(AttachmentDispositionTest, NamesAreSafeInTheHeaderAndKeptWholeInUtf8) {
  const struct {
    std::string name, want;
  } cases[] = {
      {"a.jpg", "attachment; filename=\"a.jpg\"; filename*=UTF-8''a.jpg"},
      {"été 1.heic", "attachment; filename=\"_t_ 1.heic\"; filename*=UTF-8''%C3%A9t%C3%A9%201.heic"},
      {"a;b,c%d\\e.txt", "attachment; filename=\"a_b_c_d_e.txt\"; filename*=UTF-8''a%3Bb%2Cc%25d%5Ce.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(attachment_disposition(c.name), c.want) << c.name;
}

// Json is the ordered kind, so the keys come back in the order the server wrote them and comparing
// the result checks that order too. The default nlohmann::json would sort them by name.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

TEST_F(AttachmentRoutesTest, PagesListAttachmentsOnlyWhenAskedAndCombineWithSender) {
  Archive archive(messages_folder() / "chat.db");
  TestServer server(archive);
  auto client = server.client();
  const std::string chat = "/api/conversations/" + std::to_string(chat_) + "/messages";
  // Uses EXPECT because GoogleTest's ASSERT macros return without a value and do not compile in a
  // function that returns one. With no answer at all it gives back a null Json.
  auto get_json = [&](const std::string& target) {
    auto result = client.Get(target);
    EXPECT_TRUE(result && result->status == 200) << target << (result ? result->body : "");
    return result ? Json::parse(result->body) : Json();
  };

  const Json plain = get_json(chat);
  EXPECT_EQ(plain["messages"]["messages"][0].size(), 5u) << "without include, the keys are as they were";
  EXPECT_EQ(get_json(chat + "?include="), plain);

  const Json with = get_json(chat + "?include=attachments");
  const Json with_both = get_json(chat + "?include=sender,attachments");
  // Names in include may have spaces around them, any case and any order; the decoded value here
  // is " Attachments ,SENDER".
  EXPECT_EQ(get_json(chat + "?include=%20Attachments%20,SENDER"), with_both);
  const Json sender_only = get_json(chat + "?include=sender");
  ASSERT_EQ(with["messages"]["messages"].size(), plain["messages"]["messages"].size());
  for (size_t index = 0; index < plain["messages"]["messages"].size(); ++index) {
    // A copy, so that erasing the key leaves with whole for the comparison of both further down.
    Json message = with["messages"]["messages"][index];
    EXPECT_EQ(keys_of(message), (std::vector<std::string>{"message_id", "date", "is_from_me", "text",
                                                          "has_attachments", "attachments"}));
    message.erase("attachments");
    EXPECT_EQ(message, plain["messages"]["messages"][index]) << "the rest of the message is unchanged";
    Json both = with_both["messages"]["messages"][index];
    EXPECT_EQ(both["attachments"], with["messages"]["messages"][index]["attachments"]);
    both.erase("attachments");
    EXPECT_EQ(both, sender_only["messages"]["messages"][index]);
  }

  // Newest first: the HTML page, then ... the first photo last.
  std::map<int64_t, Json> by_message;
  for (const Json& message : with["messages"]["messages"]) by_message[message["message_id"]] = message["attachments"];
  // A message without attachments carries an empty array when they are asked for, not a missing
  // key.
  EXPECT_EQ(by_message.at(text_only_), Json::array());
  const Json two = by_message.at(messages_[1]);
  ASSERT_EQ(two.size(), 2u);
  // Comparing the dumped text fixes the names, the order and the types of the fields at once. A
  // change to the item's layout has to be made here and in the key list of the media test.
  EXPECT_EQ(two[0].dump(), R"({"attachment_id":2,"name":"Screenshot 1.png","mime_type":"image/png","bytes":)" +
                               std::to_string(png_.size()) +
                               R"(,"kind":"image","available":true,"width":300,"height":200})");
  EXPECT_EQ(two[1]["kind"], "file");
  EXPECT_EQ(two[1]["available"], true);
  EXPECT_TRUE(two[1]["width"].is_null());
  EXPECT_EQ(by_message.at(messages_[0])[0]["width"], 480) << "the shown size, upright";
  EXPECT_EQ(by_message.at(messages_[0])[0]["height"], 640);
  EXPECT_EQ(by_message.at(messages_[3])[0]["available"], false);  // missing
  // Attachments that would be refused are still listed, only marked as not available, so the
  // message does not seem to have fewer than it does.
  for (const Json& hostile : by_message.at(messages_[4])) EXPECT_EQ(hostile["available"], false);

  // The person's pages and the archive search say the same of the same messages.
  const Json person = get_json("/api/people/" + std::to_string(chat_) + "/messages?include=attachments");
  // The person is asked for with the conversation's own number, chat_, and whole messages are
  // compared, not just their attachments.
  EXPECT_EQ(person["messages"]["messages"], with["messages"]["messages"]);
  const Json found = get_json("/api/search?search=first%20photo&include=attachments");
  ASSERT_EQ(found["messages"]["messages"].size(), 1u);
  EXPECT_EQ(found["messages"]["messages"][0]["attachments"], by_message.at(messages_[0]));
  EXPECT_FALSE(get_json("/api/search?search=first%20photo")["messages"]["messages"][0].contains("attachments"));

  // One unknown name spoils the whole list, even beside a valid one. An empty include is accepted
  // above, but the empty name after a trailing comma is not.
  for (const std::string& target : std::vector<std::string>{
           chat + "?include=attachments,nope", chat + "?include=attachments,", chat + "?include=attachment",
           "/api/search?search=a&include=senders", "/api/people/" + std::to_string(chat_) + "/messages?include=pictures"}) {
    EXPECT_EQ(problem_code(client.Get(target)), "400 invalid_include") << target;
  }
}

TEST_F(AttachmentRoutesTest, MediaPagesListTheScopesPicturesNewestFirstAndLeadToTheirMessage) {
  Archive archive(messages_folder() / "chat.db");
  TestServer server(archive);
  auto client = server.client();
  // Pictures by stated type, newest first; the PDF, SVG and HTML are files.
  const std::vector<int64_t> want = {CUT, BOMB, CLIMBS, ELSEWHERE, LINK_OUT, MISSING, HEIC, PNG, JPEG};
  // The expected order takes messages newest first but keeps the attachments of one message as
  // they were added, so 6, 7, 8 run upwards between 10 and 5. Missing, refused and unreadable
  // pictures are listed too, and the other chat's picture, 13, must not appear.
  for (const std::string& base : std::vector<std::string>{"/api/conversations/" + std::to_string(chat_) + "/media",
                                                          "/api/people/" + std::to_string(chat_) + "/media"}) {
    std::vector<int64_t> got;
    std::string cursor;
    int pages = 0;
    do {
      // The first request sends an empty cursor, which means the start of the list.
      auto result = client.Get(base + "?page_size=2&cursor=" + cursor);
      ASSERT_TRUE(result && result->status == 200) << base << (result ? result->body : "");
      const Json media = Json::parse(result->body)["media"];
      EXPECT_LE(media["media"].size(), 3u) << "a page holds whole messages, one over only for a message of three";
      for (const Json& item : media["media"]) {
        got.push_back(item["attachment_id"]);
        EXPECT_EQ(keys_of(item), (std::vector<std::string>{"message_id", "date", "is_from_me", "attachment_id", "name",
                                                           "mime_type", "bytes", "kind", "available", "width",
                                                           "height"}));
        // "Show in conversation": the message page that starts at it.
        if (item["attachment_id"] == HEIC) {
          auto page = client.Get("/api/conversations/" + std::to_string(chat_) + "/messages?page_size=1&at=" +
                                 std::to_string(item["message_id"].get<int64_t>()));
          ASSERT_TRUE(page);
          EXPECT_EQ(Json::parse(page->body)["messages"]["messages"][0]["message_id"], item["message_id"]);
        }
      }
      // A null next_cursor ends the list. The limit of 20 pages stops a cursor that never runs
      // out, and the comparison below then fails instead of the test hanging.
      cursor = media["next_cursor"].is_null() ? "" : media["next_cursor"].get<std::string>();
    } while (!cursor.empty() && ++pages < 20);
    EXPECT_EQ(got, want) << base;
  }
  auto other = client.Get("/api/conversations/" + std::to_string(other_) + "/media");
  ASSERT_TRUE(other);
  EXPECT_EQ(Json::parse(other->body)["media"]["media"].size(), 1u);

  const std::string base = "/api/conversations/" + std::to_string(chat_) + "/media";
  // The limits of page_size are tested from just outside, with 0 and 251, and the date has a
  // thirteenth month. An unknown conversation and an unknown person each have their own 404 code
  // and do not give an empty list.
  const struct {
    std::string target, want;
  } problems[] = {
      {base + "?cursor=nonsense", "400 invalid_cursor"},
      {base + "?page_size=0", "400 invalid_page_size"},
      {base + "?page_size=251", "400 invalid_page_size"},
      {base + "?start_date=2024-13-01", "400 invalid_date"},
      {"/api/conversations/999/media", "404 conversation_not_found"},
      {"/api/people/999/media", "404 person_not_found"},
  };
  for (const auto& c : problems) EXPECT_EQ(problem_code(client.Get(c.target)), c.want) << c.target;
}

}  // namespace
}  // namespace threadmere
