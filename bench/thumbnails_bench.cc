// Thumbnails of 12-megapixel photos, measured against libvips's own work:
// - Thumbnail/<format>_12mp: our small rendition of one JPEG or HEIC, from an
//   open file, against Thumbnail/<format>_12mp_floor, what vipsthumbnail does
//   to the same file (vips_thumbnail to 320 pixels and a JPEG save) in this
//   process, without the tool's start-up; goal 1.2x. The tool itself, started
//   as a program, is reported beside them (VipsthumbnailProgram/...).
// - ThumbnailCacheHit/route: the same thumbnail asked again over loopback,
//   from the in-memory cache; goal 2 ms.
// - MessagePagePhotos/page_of_50: a message page of 50 with its attachments
//   and the 10 thumbnails of its photos (5 JPEG, 5 HEIC, every one a file of
//   its own) asked by two clients at once with the cache empty, as the page
//   asks them; against MessagePagePhotos/page_of_50_floor, the 10 bare
//   thumbnails of the floor above on two threads (10 thumbnails / 2 cores);
//   goal 1.3x.
// The pictures and the archive are made here, in a temporary home that the
// program points HOME at, so the archive is read as the live one and its
// Attachments folder is looked in. THREADMERE_BENCH_ARCHIVE is not needed.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vips/vips.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "analysis/attachment_access.h"
#include "bench_support.h"
#include "loopback_server.h"
#include "media/picture_renditions.h"
#include "store/sqlite_handle.h"

extern char** environ;

namespace threadmere {
namespace {

constexpr int PHOTO_WIDTH = 4000;
constexpr int PHOTO_HEIGHT = 3000;
constexpr int PAGE_MESSAGES = 50;
constexpr int PAGE_PHOTOS = 10;
constexpr const char* EMPTY_THUMBNAILS_PATH = "/bench/empty-thumbnails";

struct ObjectUnref {
  void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
using Image = std::unique_ptr<VipsImage, ObjectUnref>;

[[noreturn]] void vips_failed(const char* doing) {
  std::string text = std::string(doing) + ": " + vips_error_buffer();
  vips_error_clear();
  throw std::runtime_error(text);
}

// A photo's worth of detail: a gradient with grain, so the encoders and
// decoders work as they do on a camera's picture.
Image photo() {
  VipsImage* raw = nullptr;
  if (vips_xyz(&raw, PHOTO_WIDTH, PHOTO_HEIGHT, nullptr) != 0) vips_failed("xyz");
  Image xyz(raw);
  VipsImage* noise = nullptr;
  if (vips_gaussnoise(&noise, PHOTO_WIDTH, PHOTO_HEIGHT, "sigma", 12.0, "mean", 0.0, nullptr) != 0) vips_failed("noise");
  Image grain(noise);
  VipsImage* sum = nullptr;
  double scale[] = {0.04, 0.05};
  double offset[] = {40, 30};
  VipsImage* lit = nullptr;
  if (vips_linear(xyz.get(), &lit, scale, offset, 2, nullptr) != 0) vips_failed("linear");
  Image gradient(lit);
  VipsImage* third = nullptr;
  if (vips_extract_band(gradient.get(), &third, 0, nullptr) != 0) vips_failed("band");
  Image blue(third);
  VipsImage* bands[] = {gradient.get(), blue.get()};
  VipsImage* joined = nullptr;
  if (vips_bandjoin(bands, &joined, 2, nullptr) != 0) vips_failed("bandjoin");
  Image rgb(joined);
  if (vips_add(rgb.get(), grain.get(), &sum, nullptr) != 0) vips_failed("add");
  Image grained(sum);
  VipsImage* cast = nullptr;
  if (vips_cast_uchar(grained.get(), &cast, nullptr) != 0) vips_failed("cast");
  Image out(cast);
  VipsImage* named = nullptr;
  if (vips_copy(out.get(), &named, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr) != 0) vips_failed("copy");
  return Image(named);
}

void save(const std::filesystem::path& path, bool heic) {
  Image image = photo();
  const int failed = heic ? vips_heifsave(image.get(), path.c_str(), "Q", 50, "effort", 0, "compression",
                                          VIPS_FOREIGN_HEIF_COMPRESSION_HEVC, nullptr)
                          : vips_jpegsave(image.get(), path.c_str(), "Q", 90, nullptr);
  if (failed != 0) vips_failed("save");
}

// What vipsthumbnail does to a file, in this process: fit into 320 pixels, write a JPEG.
void bare_thumbnail(const std::filesystem::path& path) {
  VipsImage* raw = nullptr;
  if (vips_thumbnail(path.c_str(), &raw, SMALL_RENDITION_SIDE, nullptr) != 0) vips_failed("thumbnail");
  Image thumbnail(raw);
  void* buffer = nullptr;
  size_t length = 0;
  if (vips_jpegsave_buffer(thumbnail.get(), &buffer, &length, nullptr) != 0) vips_failed("jpegsave");
  benchmark::DoNotOptimize(length);
  g_free(buffer);
}

void our_thumbnail(const std::filesystem::path& path) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) throw std::runtime_error("open " + path.string());
  const auto size = static_cast<uint64_t>(std::filesystem::file_size(path));
  const Rendition rendition = render_picture(PictureInput::of_descriptor(descriptor, size), RenditionSize::small);
  ::close(descriptor);
  benchmark::DoNotOptimize(rendition.bytes.data());
}

class Fixture {
 public:
  Fixture() {
    char pattern[] = "/tmp/threadmere-thumbnails-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
    root_ = pattern;
    const std::filesystem::path messages = home() / "Library" / "Messages";
    std::filesystem::create_directories(messages / "Attachments");
    std::fprintf(stderr, "thumbnails_bench: drawing a 12-megapixel JPEG and HEIC in %s\n", root_.c_str());
    save(jpeg(), false);
    save(heic(), true);
    write_archive(messages);
  }
  ~Fixture() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  std::filesystem::path home() const { return root_ / "home"; }
  std::filesystem::path jpeg() const { return root_ / "photo.jpg"; }
  std::filesystem::path heic() const { return root_ / "photo.heic"; }
  std::filesystem::path database() const { return home() / "Library" / "Messages" / "chat.db"; }
  // The page's photos, in page order: each a copy of its own, so no two share a cache entry.
  const std::vector<std::filesystem::path>& page_photos() const { return page_photos_; }
  int64_t chat() const { return 1; }

 private:
  void write_archive(const std::filesystem::path& messages) {
    sqlite3* raw = nullptr;
    if (sqlite3_open(database().c_str(), &raw) != SQLITE_OK) throw std::runtime_error("sqlite3_open");
    Connection db(raw);
    auto exec = [&](const std::string& sql) {
      if (sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        throw std::runtime_error(sqlite3_errmsg(db.get()));
      }
    };
    exec("BEGIN;"
         "CREATE TABLE handle (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL, service TEXT);"
         "CREATE TABLE chat (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT, style INTEGER, display_name TEXT,"
         " chat_identifier TEXT, service_name TEXT);"
         "CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT, text TEXT, handle_id INTEGER,"
         " service TEXT, date INTEGER, is_from_me INTEGER, cache_has_attachments INTEGER DEFAULT 0,"
         " item_type INTEGER DEFAULT 0, associated_message_type INTEGER DEFAULT 0);"
         "CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER, message_date INTEGER,"
         " PRIMARY KEY (chat_id, message_id));"
         "CREATE TABLE chat_handle_join (chat_id INTEGER, handle_id INTEGER);"
         "CREATE TABLE attachment (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT, filename TEXT,"
         " mime_type TEXT, transfer_name TEXT, total_bytes INTEGER);"
         "CREATE TABLE message_attachment_join (message_id INTEGER, attachment_id INTEGER);"
         "INSERT INTO handle (id, service) VALUES ('+15550100', 'iMessage');"
         "INSERT INTO chat (guid, style, display_name) VALUES ('c1', 45, 'Photos');"
         "INSERT INTO chat_handle_join VALUES (1, 1);");
    for (int index = 0; index < PAGE_MESSAGES; ++index) {
      const std::string id = std::to_string(index + 1);
      // Every fifth message carries a photo.
      const bool photo = index % (PAGE_MESSAGES / PAGE_PHOTOS) == 0;
      const int64_t date = 700'000'000'000'000'000LL + index * 60'000'000'000LL;
      exec("INSERT INTO message (guid, text, handle_id, service, date, is_from_me, cache_has_attachments) VALUES "
           "('m" + id + "', " + (photo ? "NULL" : "'message " + id + "'") + ", 1, 'iMessage', " +
           std::to_string(date) + ", " + std::to_string(index % 2) + ", " + (photo ? "1" : "0") + ");"
           "INSERT INTO chat_message_join VALUES (1, " + id + ", " + std::to_string(date) + ");");
      if (!photo) continue;
      const bool heic = page_photos_.size() % 2 == 1;
      const std::string name = "IMG_" + id + (heic ? ".HEIC" : ".JPG");
      const std::filesystem::path file = messages / "Attachments" / "ab" / id / name;
      std::filesystem::create_directories(file.parent_path());
      std::filesystem::copy_file(heic ? this->heic() : jpeg(), file);
      page_photos_.push_back(file);
      exec("INSERT INTO attachment (guid, filename, mime_type, transfer_name, total_bytes) VALUES ('a" + id +
           "', '~/Library/Messages/Attachments/ab/" + id + "/" + name + "', '" +
           (heic ? "image/heic" : "image/jpeg") + "', '" + name + "', " +
           std::to_string(std::filesystem::file_size(file)) + ");"
           "INSERT INTO message_attachment_join VALUES (" + id + ", last_insert_rowid());");
    }
    exec("COMMIT");
  }

  std::filesystem::path root_;
  std::vector<std::filesystem::path> page_photos_;
};

Fixture* fixture = nullptr;

void thumbnail(benchmark::State& state, bool heic, bool floor) {
  const std::filesystem::path path = heic ? fixture->heic() : fixture->jpeg();
  for (auto _ : state) floor ? bare_thumbnail(path) : our_thumbnail(path);
  if (floor) state.counters["ratio_goal"] = 1.2;
}

// The tool as a person runs it, start-up included: reported, not judged.
void vipsthumbnail_program(benchmark::State& state, bool heic) {
  const std::filesystem::path path = heic ? fixture->heic() : fixture->jpeg();
  const std::string output = (fixture->home().parent_path() / "tn_%s.jpg").string();
  std::vector<std::string> arguments = {"vipsthumbnail", "-s", std::to_string(SMALL_RENDITION_SIDE), "-o", output,
                                        path.string()};
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    pid_t child = 0;
    if (::posix_spawnp(&child, "vipsthumbnail", nullptr, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("vipsthumbnail cannot be started");
      return;
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("vipsthumbnail failed");
      return;
    }
  }
}

void add_bench_routes(HttpApp& app) {
  const HttpApp& self = app;
  app.add_route("POST", EMPTY_THUMBNAILS_PATH, [&self](const HttpRequest&) {
    self.analysis().attachments().cache().clear();
    return json_response(JsonValue::object());
  });
}

void cache_hit(benchmark::State& state, bench::LoopbackServer* server) {
  httplib::Client client = server->client();
  const std::string target = "/api/attachments/1/thumbnail";
  if (auto first = client.Get(target); !first || first->status != 200) {
    state.SkipWithError("the thumbnail route failed");
    return;
  }
  for (auto _ : state) {
    const httplib::Result result = client.Get(target);
    if (!result || result->status != 200) state.SkipWithError("the thumbnail route failed");
    benchmark::DoNotOptimize(result->body.size());
  }
  state.counters["time_goal_ms"] = 2;
}

// Runs each on one of two threads, half the items each, and waits.
template <typename Each>
void on_two_threads(size_t count, Each&& each) {
  std::atomic<bool> failed = false;
  std::vector<std::thread> threads;
  for (size_t start = 0; start < 2; ++start) {
    threads.emplace_back([&, start] {
      try {
        for (size_t index = start; index < count; index += 2) each(index);
      } catch (...) {
        failed = true;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  if (failed) throw std::runtime_error("a thumbnail failed");
}

void page_with_photos(benchmark::State& state, bench::LoopbackServer* server) {
  httplib::Client client = server->client();
  const std::string page = "/api/conversations/" + std::to_string(fixture->chat()) +
                           "/messages?page_size=" + std::to_string(PAGE_MESSAGES) + "&include=attachments";
  for (auto _ : state) {
    state.PauseTiming();
    if (auto emptied = client.Post(EMPTY_THUMBNAILS_PATH); !emptied || emptied->status != 200) {
      state.SkipWithError("the cache was not emptied");
      return;
    }
    state.ResumeTiming();
    const httplib::Result listed = client.Get(page);
    if (!listed || listed->status != 200) {
      state.SkipWithError("the message page failed");
      return;
    }
    const JsonValue body = JsonValue::parse(listed->body);
    std::vector<int64_t> photos;
    for (const JsonValue& message : body["messages"]["messages"]) {
      for (const JsonValue& attachment : message["attachments"]) photos.push_back(attachment["attachment_id"]);
    }
    if (photos.size() != PAGE_PHOTOS) {
      state.SkipWithError("the page does not hold its photos");
      return;
    }
    on_two_threads(photos.size(), [&](size_t index) {
      httplib::Client own = server->client();
      const httplib::Result result =
          own.Get("/api/attachments/" + std::to_string(photos[index]) + "/thumbnail?size=small");
      if (!result || result->status != 200) throw std::runtime_error("thumbnail");
    });
  }
}

void page_floor(benchmark::State& state) {
  const std::vector<std::filesystem::path>& photos = fixture->page_photos();
  for (auto _ : state) on_two_threads(photos.size(), [&](size_t index) { bare_thumbnail(photos[index]); });
  state.counters["ratio_goal"] = 1.3;
}

}  // namespace
}  // namespace threadmere

int main(int argc, char** argv) {
  using namespace threadmere;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // libvips starts on this thread, before any other runs.
  start_picture_renditions();
  // Our renditions keep no libvips cache; the floor must not keep one either.
  vips_cache_set_max(0);
  std::unique_ptr<Fixture> made;
  try {
    made = std::make_unique<Fixture>();
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "thumbnails_bench: cannot make its pictures: %s\n", failure.what());
    return 1;
  }
  fixture = made.get();
  // The archive is the live one of this home, so its Attachments folder is looked in.
  ::setenv("HOME", fixture->home().c_str(), 1);
  bench::LoopbackServer server(fixture->database(), add_bench_routes);

  for (const bool heic : {false, true}) {
    const std::string name = std::string("Thumbnail/") + (heic ? "heic" : "jpeg") + "_12mp";
    bench::timed(benchmark::RegisterBenchmark(name.c_str(), thumbnail, heic, false));
    bench::timed(benchmark::RegisterBenchmark((name + "_floor").c_str(), thumbnail, heic, true));
    bench::timed(benchmark::RegisterBenchmark(
        (std::string("VipsthumbnailProgram/") + (heic ? "heic" : "jpeg") + "_12mp").c_str(), vipsthumbnail_program,
        heic));
  }
  bench::timed_across_threads(benchmark::RegisterBenchmark("ThumbnailCacheHit/route", cache_hit, &server));
  bench::timed_across_threads(
      benchmark::RegisterBenchmark("MessagePagePhotos/page_of_50", page_with_photos, &server));
  bench::timed_across_threads(benchmark::RegisterBenchmark("MessagePagePhotos/page_of_50_floor", page_floor));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fixture = nullptr;
  return 0;
}
