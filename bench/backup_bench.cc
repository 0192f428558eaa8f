// What opening an encrypted phone backup costs, against the bare OpenSSL
// work it cannot avoid:
//
//   UnlockBackup/phone_rounds         the password's key with a phone's round
//                                     counts (PBKDF2-HMAC-SHA256 10,000,000,
//                                     then PBKDF2-HMAC-SHA1 10,000) and every
//                                     class key unwrapped: unlock_backup_keybag
//   UnlockBackup/phone_rounds_floor   the two PKCS5_PBKDF2_HMAC calls alone;
//                                     goal: at most 1.1 times (ratio_goal)
//   DecryptMessages/archive           the demo archive's chat.db as a backup's
//                                     sms.db: decrypt_backup_file from the
//                                     ciphertext file into memory (length,
//                                     padding and size checked), then the
//                                     MemoryDatabase a reader opens
//   DecryptMessages/archive_floor     the same ciphertext file read with
//                                     read(2), chunk by chunk, into one buffer
//                                     and decrypted there with OpenSSL's EVP
//                                     AES-256-CBC in this process, nothing
//                                     checked; goal: at least 0.8 of its
//                                     throughput, so at most 1.25 times its
//                                     time (ratio_goal)
//
//   FirstPage/encrypted_backup        an encrypted backup of the demo archive
//                                     opened with its password (located,
//                                     unlocked with a phone's rounds, its
//                                     databases decrypted into memory) and the
//                                     first message page of its largest
//                                     conversation answered
//   FirstPage/encrypted_backup_floor  the same work without what encryption
//                                     adds to it: the two bare PBKDF2 calls of
//                                     its key bag, its sms.db's ciphertext
//                                     decrypted as the floor above does, and
//                                     the same backup unencrypted opened (its
//                                     private copy) for the same page; goal: at
//                                     most 1.1 times (ratio_goal)
//
// DecryptMessages/archive reports clear_mb (the database's size), peak_rss_mb
// and peak_over_clear_mb, the peak beyond the clear database, whose goal is
// at most 64 MB: the ciphertext is never held whole beside the clear bytes.
// The archive comes from THREADMERE_BENCH_ARCHIVE; set up, the program
// encrypts it as a backup stores sms.db (AES-256-CBC, zero IV, PKCS#7, a
// random key of this run) into a temporary file it removes at the end.
// Without an archive only the unlocking runs. The first page needs
// THREADMERE_BENCH_BACKUPS, a folder with the demo archive's backup
// unencrypted (plain/), encrypted (encrypted/) and its password (password),
// as tools/bench.sh makes it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "demo/backup_encryption.h"
#include "analysis/message_pages.h"
#include "store/archive.h"
#include "store/archive_location.h"
#include "store/backup_cipher.h"
#include "store/backup_keybag.h"
#include "store/backup_keys.h"
#include "store/encrypted_backup.h"
#include "store/opened_archive.h"
#include "store/memory_database.h"
#include "store/secret_bytes.h"
#include "store/temporary_copies.h"

namespace threadmere {
namespace {

constexpr double UNLOCK_RATIO_GOAL = 1.1;
constexpr double DECRYPT_RATIO_GOAL = 1.25;
constexpr double MEGABYTE = 1024.0 * 1024.0;
// The bench's own password and keys: made up for this run, never shown.
constexpr std::string_view PASSWORD = "bench password";

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const noexcept { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

const BackupKeybag& phone_keybag() {
  static const BackupKeybag keybag = [] {
    demo::Rng rng(7);
    const demo::BackupEncryption encryption(PASSWORD, demo::BackupRounds{}, rng);
    return parse_backup_keybag(encryption.keybag());
  }();
  return keybag;
}

void unlock(benchmark::State& state) {
  const BackupKeybag& keybag = phone_keybag();
  for (auto _ : state) {
    const BackupClassKeys keys = unlock_backup_keybag(keybag, SecretBytes::copy_of(PASSWORD));
    benchmark::DoNotOptimize(keys.find(3));
  }
  state.counters["passcode_rounds"] = keybag.passcode_iterations;
  state.counters["rounds"] = keybag.iterations;
}

// The two PKCS5_PBKDF2_HMAC calls of a key bag's password key, nothing else.
void bare_password_key(const BackupKeybag& keybag, std::string_view password) {
  unsigned char passcode_key[32], key[32];
  PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                    reinterpret_cast<const unsigned char*>(keybag.passcode_salt.data()),
                    static_cast<int>(keybag.passcode_salt.size()), static_cast<int>(keybag.passcode_iterations),
                    EVP_sha256(), sizeof passcode_key, passcode_key);
  PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(passcode_key), sizeof passcode_key,
                    reinterpret_cast<const unsigned char*>(keybag.salt.data()), static_cast<int>(keybag.salt.size()),
                    static_cast<int>(keybag.iterations), EVP_sha1(), sizeof key, key);
  benchmark::DoNotOptimize(key);
}

void unlock_floor(benchmark::State& state) {
  const BackupKeybag& keybag = phone_keybag();
  for (auto _ : state) bare_password_key(keybag, PASSWORD);
  state.counters["ratio_goal"] = UNLOCK_RATIO_GOAL;
}

// The archive encrypted as a backup stores a file, in a folder of its own.
struct Ciphertext {
  PrivateDirectory folder{"threadmere_backup_bench_", Environment::process().temporary_directory()};
  std::filesystem::path file;
  std::string key;  // 32 random bytes
  uint64_t clear_size = 0;
};

// Streams the archive through AES-256-CBC into the ciphertext file.
std::unique_ptr<Ciphertext> encrypt_archive(const std::filesystem::path& archive) {
  auto ciphertext = std::make_unique<Ciphertext>();
  ciphertext->file = ciphertext->folder.path() / "sms.db.encrypted";
  ciphertext->key.resize(32);
  if (RAND_bytes(reinterpret_cast<unsigned char*>(ciphertext->key.data()), 32) != 1) return nullptr;
  std::ifstream in(archive, std::ios::binary);
  std::ofstream out(ciphertext->file, std::ios::binary);
  CipherContext context(EVP_CIPHER_CTX_new());
  static constexpr unsigned char ZERO_IV[16] = {};
  EVP_EncryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr,
                     reinterpret_cast<const unsigned char*>(ciphertext->key.data()), ZERO_IV);
  std::vector<char> clear(1 << 20), encrypted((1 << 20) + 16);
  int written = 0;
  while (in.read(clear.data(), static_cast<std::streamsize>(clear.size())) || in.gcount() > 0) {
    const auto got = static_cast<int>(in.gcount());
    ciphertext->clear_size += static_cast<uint64_t>(got);
    EVP_EncryptUpdate(context.get(), reinterpret_cast<unsigned char*>(encrypted.data()), &written,
                      reinterpret_cast<const unsigned char*>(clear.data()), got);
    out.write(encrypted.data(), written);
  }
  EVP_EncryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(encrypted.data()), &written);
  out.write(encrypted.data(), written);
  out.close();
  if (!out) return nullptr;
  return ciphertext;
}

void report_decryption(benchmark::State& state, uint64_t clear_size) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * clear_size));
  const double peak = bench::peak_rss_mb();
  state.counters["clear_mb"] = static_cast<double>(clear_size) / MEGABYTE;
  state.counters["peak_rss_mb"] = peak;
  state.counters["peak_over_clear_mb"] = peak - static_cast<double>(clear_size) / MEGABYTE;
}

void decrypt(benchmark::State& state, const Ciphertext* ciphertext) {
  const SecretBytes key = SecretBytes::copy_of(ciphertext->key);
  bench::warm_page_cache(ciphertext->file);
  bench::reset_peak_rss();
  for (auto _ : state) {
    auto database = std::make_shared<const MemoryDatabase>(
        decrypt_backup_file(ciphertext->file, key, ciphertext->clear_size));
    Connection reader = database->open_reader();
    benchmark::DoNotOptimize(reader.get());
    // Letting go (the image is cleansed) is not decryption.
    state.PauseTiming();
    reader.reset();
    database.reset();
    state.ResumeTiming();
  }
  report_decryption(state, ciphertext->clear_size);
}

// The file read with read(2), chunk by chunk, into one buffer and decrypted
// there with EVP AES-256-CBC under key, nothing checked: the least a
// decryption can cost. The buffer is handed back for the caller to drop.
std::unique_ptr<unsigned char[]> bare_decryption(const std::filesystem::path& file, std::string_view key) {
  const std::size_t size = std::filesystem::file_size(file);
  static constexpr unsigned char ZERO_IV[16] = {};
  std::unique_ptr<unsigned char[]> buffer = std::make_unique_for_overwrite<unsigned char[]>(size);
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  CipherContext context(EVP_CIPHER_CTX_new());
  EVP_DecryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                     ZERO_IV);
  EVP_CIPHER_CTX_set_padding(context.get(), 0);
  for (std::size_t done = 0; done < size;) {
    const std::size_t chunk = std::min(BACKUP_DECRYPT_CHUNK_BYTES, size - done);
    std::size_t got = 0;
    while (got < chunk) {
      const ssize_t count = ::read(fd, buffer.get() + done + got, chunk - got);
      if (count <= 0) break;
      got += static_cast<std::size_t>(count);
    }
    int written = 0;
    EVP_DecryptUpdate(context.get(), buffer.get() + done, &written, buffer.get() + done, static_cast<int>(chunk));
    done += chunk;
  }
  ::close(fd);
  benchmark::DoNotOptimize(buffer[size - 1]);
  return buffer;
}

void decrypt_floor(benchmark::State& state, const Ciphertext* ciphertext) {
  bench::warm_page_cache(ciphertext->file);
  bench::reset_peak_rss();
  for (auto _ : state) {
    std::unique_ptr<unsigned char[]> buffer = bare_decryption(ciphertext->file, ciphertext->key);
    state.PauseTiming();
    buffer.reset();
    state.ResumeTiming();
  }
  report_decryption(state, ciphertext->clear_size);
  state.counters["ratio_goal"] = DECRYPT_RATIO_GOAL;
}

// The demo archive's backups as tools/bench.sh makes them.
struct Backups {
  std::filesystem::path plain, encrypted;
  std::string password;
  AnalysisScope largest;  // the conversation whose first page is asked for
};

std::optional<Backups> backups_from_environment() {
  const char* value = std::getenv("THREADMERE_BENCH_BACKUPS");
  std::error_code error;
  if (value == nullptr || !std::filesystem::is_directory(value, error)) return std::nullopt;
  const std::filesystem::path folder(value);
  Backups backups{folder / "plain", folder / "encrypted", "", AnalysisScope()};
  std::ifstream(folder / "password") >> backups.password;
  const ArchiveLocation plain = locate_archive(backups.plain);
  backups.largest = bench::conversation_scope(bench::largest_conversation(plain.database));
  return backups;
}

// The first message page of the largest conversation, as the page asks for it.
void first_page(const std::shared_ptr<const OpenedArchive>& opened, const AnalysisScope& scope) {
  const Archive archive(opened, ContactNameSource::replacement({}));
  ConversationAnalysis analysis(archive, nullptr);
  const JsonValue page = get_scoped_message_page(analysis, scope, 50);
  benchmark::DoNotOptimize(page.size());
}

void encrypted_first_page(benchmark::State& state, const Backups* backups) {
  for (auto _ : state) {
    std::shared_ptr<const OpenedArchive> opened =
        OpenedArchive::open(locate_archive(backups->encrypted), SecretBytes::copy_of(backups->password));
    first_page(opened, backups->largest);
    state.PauseTiming();
    opened.reset();
    state.ResumeTiming();
  }
}

void encrypted_first_page_floor(benchmark::State& state, const Backups* backups) {
  const ArchiveLocation encrypted = locate_archive(backups->encrypted);
  const BackupKeybag keybag = EncryptedBackup::read(*encrypted.backup).keybag();
  const std::string any_key(32, '\x5a');  // what is decrypted is not looked at
  for (auto _ : state) {
    bare_password_key(keybag, backups->password);
    std::unique_ptr<unsigned char[]> clear = bare_decryption(encrypted.database, any_key);
    std::shared_ptr<const OpenedArchive> opened = OpenedArchive::open(locate_archive(backups->plain));
    first_page(opened, backups->largest);
    state.PauseTiming();
    clear.reset();
    opened.reset();
    state.ResumeTiming();
  }
  state.counters["ratio_goal"] = UNLOCK_RATIO_GOAL;
}

}  // namespace
}  // namespace threadmere

int main(int argc, char** argv) {
  using namespace threadmere;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // A phone's rounds take seconds, so each repetition runs them once.
  bench::timed(benchmark::RegisterBenchmark("UnlockBackup/phone_rounds", unlock));
  bench::timed(benchmark::RegisterBenchmark("UnlockBackup/phone_rounds_floor", unlock_floor));

  std::unique_ptr<Ciphertext> ciphertext;
  if (const std::optional<std::filesystem::path> archive = bench::measured_archive("backup_bench")) {
    ciphertext = encrypt_archive(*archive);
    if (!ciphertext) {
      std::fprintf(stderr, "backup_bench: could not encrypt %s into a temporary file\n", archive->c_str());
      return 1;
    }
    bench::timed(benchmark::RegisterBenchmark("DecryptMessages/archive", decrypt, ciphertext.get()));
    bench::timed(benchmark::RegisterBenchmark("DecryptMessages/archive_floor", decrypt_floor, ciphertext.get()));
  }
  std::optional<Backups> backups;
  try {
    backups = backups_from_environment();
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "backup_bench: cannot read the backups: %s\n", failure.what());
    return 1;
  }
  if (backups) {
    bench::timed(benchmark::RegisterBenchmark("FirstPage/encrypted_backup", encrypted_first_page, &*backups));
    bench::timed(
        benchmark::RegisterBenchmark("FirstPage/encrypted_backup_floor", encrypted_first_page_floor, &*backups));
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
