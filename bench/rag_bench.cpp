// Retrieval: peak memory of the three oversized documents (a sparse sheet, an
// archive of blank members, deeply nested HTML), per-document re-index time
// with and without fsync, a re-index of 1,000 documents (about three chunks each, 768-wide
// vectors) against an instant stand-in embedder on loopback, its peak memory,
// a second re-index of the same unchanged documents, and top-K latency at
// 10k, 50k and 100k chunks beside the raw vec0 `k = ?` query on the same
// database (the floor the product's query can approach).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zip.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <thread>

#include "base/json.h"
#include "app/vector_extension.h"
#include "services/rag_engine/extract.h"
#include "services/rag_engine/ingest.h"
#include "services/rag_engine/search.h"
#include "services/rag_engine/store.h"
#include "services/rag_engine/utils.h"

namespace {

namespace fs = std::filesystem;
namespace rag = zv::services::rag_engine;
constexpr uint32_t kDim = 768;

// Answers every POST /api/embed at once with one fixed vector per input, and
// any GET with 200; one connection per request, as the client makes them.
class InstantEmbedder {
 public:
  // The order matters: the socket listens before the constructor returns, so a client can connect
  // at once, and the thread starts last because loop() reads fd_ and vector_ without a lock.
  InstantEmbedder() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The zeroed address leaves the port at 0, so the kernel picks a free one at bind; getsockname
    // then reads back which one it was.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 128);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    std::string v = "[";
    // Gives "[0.0,0.1,0.2" and so on; the digit wraps at ten, so element 10 is 0.0 again.
    for (uint32_t i = 0; i < kDim; ++i) v += (i ? ",0." : "0.") + std::to_string(i % 10);
    vector_ = v + "]";
    thread_ = std::thread([this] { loop(); });
  }
  // stop_ is set before the shutdown, which on Linux wakes an accept4 that is blocked on the
  // socket; the loop then sees the flag and ends, and join can return.
  ~InstantEmbedder() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  uint16_t port() const { return port_; }

 private:
  void loop() {
    while (!stop_) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      // Also the way out at shutdown: the failed accept leads back to the test of stop_.
      if (c < 0) continue;
      std::string req;
      char buf[65536];
      // The full length of the request, headers and body; npos until the blank line after the
      // headers has arrived.
      size_t need = std::string::npos;
      while (true) {
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        req.append(buf, static_cast<size_t>(n));
        auto head_end = req.find("\r\n\r\n");
        if (head_end == std::string::npos) continue;
        if (need == std::string::npos) {
          auto p = req.find("Content-Length: ");
          // 16 is the length of "Content-Length: ". With the headers ending at offset 100 and a
          // body of 50 bytes, need is 100 + 4 + 50 = 154. Without that header the body counts as
          // empty, so a GET is complete at its blank line.
          need = head_end + 4 + (p == std::string::npos ? 0 : std::stoul(req.substr(p + 16)));
        }
        if (req.size() >= need) break;
      }
      std::string body;
      if (req.starts_with("POST")) {
        // Parsing runs with exceptions off: a malformed body gives a value that is not an object,
        // n stays 0 and the reply holds an empty list of embeddings, so the thread goes on
        // serving.
        auto j = zv::Json::parse(req.substr(req.find("\r\n\r\n") + 4), nullptr, false);
        size_t n = j.is_object() ? j["input"].size() : 0;
        body = "{\"embeddings\":[";
        for (size_t i = 0; i < n; ++i) body += (i ? "," : "") + vector_;
        body += "]}";
      } else {
        body = "{\"models\":[]}";
      }
      std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
      // A write may take only part of a large reply (each vector is some 3 KB of text), so it goes
      // on from the offset reached.
      for (size_t off = 0; off < reply.size();) {
        ssize_t n = ::write(c, reply.data() + off, reply.size() - off);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
      }
      ::close(c);
    }
  }
  int fd_ = -1;
  uint16_t port_ = 0;
  std::string vector_;
  // Written by the destroying thread while the serving thread reads it, hence atomic.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// mkdtemp replaces the X's in place, which is why the template is a local, writable string. The
// caller removes the directory.
fs::path temp_dir(const char* tag) {
  std::string tmpl = (fs::temp_directory_path() / (std::string("zv-bench-") + tag + "-XXXXXX")).string();
  return ::mkdtemp(tmpl.data());
}

// Peak resident memory since the last reset, in KiB.
long peak_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // The number starts after the six characters of "VmHWM:"; atol skips the blanks before it and
    // stops at the unit.
    if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
  }
  return 0;
}
// Writing 5 makes Linux set the high-water mark back to the present resident size, so a peak_kib()
// right after it serves as the baseline. The mark covers the whole process, the embedder's thread
// included.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The fixed seed gives the same files on every call, so rounds and runs are comparable. Files are
// spread over 20 directories (number 45 becomes dir5/doc45.txt), and each text ends with the word
// that takes it to 1,400 bytes or more.
void write_corpus(const fs::path& docs, int n) {
  std::mt19937 rng(7);
  const char* words[] = {"harbour", "tide", "rope", "lamp", "keeper", "storm", "berth", "ferry", "quay", "anchor"};
  for (int i = 0; i < n; ++i) {
    fs::path p = docs / ("dir" + std::to_string(i % 20)) / ("doc" + std::to_string(i) + ".txt");
    fs::create_directories(p.parent_path());
    std::string text;
    while (text.size() < 1400) text += std::string(words[rng() % 10]) + " ";
    std::ofstream(p) << text;
  }
}

// Every round gets a new directory with no database, so all documents are new to the store.
// Writing the corpus, reading the peak and deleting the directory happen while the timer is
// paused.
void BM_Reindex1000Docs(benchmark::State& state) {
  (void)zv::register_vector_extension();
  InstantEmbedder embedder;
  rag::embed::Client client{embedder.port(), {}};
  long peak = 0;
  uint32_t chunks = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::path dir = temp_dir("reindex");
    write_corpus(dir / "docs", 1000);
    reset_peak();
    // Read after the corpus is written, so the growth reported below leaves out what the process
    // already held.
    long before = peak_kib();
    state.ResumeTiming();
    auto s = rag::ingest::reindex(dir / "docs", dir / "corpus.db", kDim, "m", nullptr, client);
    state.PauseTiming();
    if (!s) state.SkipWithError(s.error().text().c_str());
    else chunks = s->chunks_added;
    peak = std::max(peak, peak_kib() - before);
    fs::remove_all(dir);
    state.ResumeTiming();
  }
  // Rate and invert together give time divided by documents, in seconds: three rounds taking 6 s
  // in all give 6 / 3,000 = 0.002, which the console prints with an SI suffix.
  state.counters["us_per_doc"] =
      benchmark::Counter(1000.0 * state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["chunks"] = chunks;
  state.counters["peak_rss_growth_MiB"] = static_cast<double>(peak) / 1024.0;
}
BENCHMARK(BM_Reindex1000Docs)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The first re-index fills the store outside the timed loop; the timed ones then run over the same
// files and database.
void BM_ReindexUnchanged1000Docs(benchmark::State& state) {
  (void)zv::register_vector_extension();
  InstantEmbedder embedder;
  rag::embed::Client client{embedder.port(), {}};
  fs::path dir = temp_dir("unchanged");
  write_corpus(dir / "docs", 1000);
  auto first = rag::ingest::reindex(dir / "docs", dir / "corpus.db", kDim, "m", nullptr, client);
  if (!first) state.SkipWithError(first.error().text().c_str());
  for (auto _ : state) {
    auto s = rag::ingest::reindex(dir / "docs", dir / "corpus.db", kDim, "m", nullptr, client);
    // A run that finds changed documents would be timing other work than the case under test, so
    // it counts as an error.
    if (!s || s->docs_changed != 0) state.SkipWithError("the second run changed something");
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_ReindexUnchanged1000Docs)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The generator comes by reference and advances: successive calls give different vectors, while a
// fixed seed still gives the same series in every run.
std::vector<float> random_vector(std::mt19937& rng) {
  std::uniform_real_distribution<float> d(-1, 1);
  std::vector<float> v(kDim);
  for (auto& x : v) x = d(rng);
  return v;
}

// One store per size, filled once and kept for both query benchmarks.
const fs::path& store_of(int64_t n) {
  // Keyed by the number of chunks. The function returns a reference into this map, which stays
  // valid when other sizes are added because std::map does not move its elements.
  static std::map<int64_t, fs::path> made;
  static std::vector<fs::path> cleanup;
  if (auto it = made.find(n); it != made.end()) return it->second;
  (void)zv::register_vector_extension();
  fs::path dir = temp_dir("topk");
  fs::path db_path = dir / "corpus.db";
  auto db = rag::store::open_corpus_db(db_path.string(), kDim);
  std::mt19937 rng(11);
  // One transaction spans all the inserts; with a commit for each row, filling 100,000 chunks
  // would take far longer.
  auto tx = rag::sql::Tx::begin(*db);
  auto ins = rag::store::ChunkInserter::prepare(*db);
  for (int64_t i = 0; i < n; ++i) {
    // Fifty chunks to a document: i = 123 becomes chunk "doc2_23" of document "doc2".
    std::string id = "doc" + std::to_string(i / 50) + "_" + std::to_string(i % 50);
    rag::store::ChunkRow row{id, "doc" + std::to_string(i / 50), "d.txt", i % 50, std::string(600, 'x'), 0, 600, "t"};
    (void)ins->insert(row, random_vector(rng));
  }
  // Overwriting the value destroys the inserter, so it no longer holds anything on the connection
  // when the transaction commits.
  ins = std::unexpected(std::string());
  (void)tx->commit();
  // Removes the directories at program exit. It is constructed after the map and so destroyed
  // before it, which keeps the map usable in the destructor; it walks the map only then, so stores
  // made by later calls are covered too.
  static struct Cleaner {
    ~Cleaner() {
      for (auto& [n, p] : made) fs::remove_all(p.parent_path());
    }
  } cleaner;
  return made[n] = db_path;
}

void BM_TopK_Product(benchmark::State& state) {
  const fs::path& db = store_of(state.range(0));
  InstantEmbedder embedder;
  rag::embed::Client client{embedder.port(), {}};
  for (auto _ : state) {
    // Asks for 50 hits, the same number as the raw query below, so the two times can be compared.
    // The smallest store has 10,000 chunks, so fewer than 50 means the query failed.
    auto hits = rag::search::query_corpus(db, "m", "where are the spare lenses", kDim, 50, client);
    if (!hits || hits->size() != 50) state.SkipWithError("query failed");
    benchmark::DoNotOptimize(hits);
  }
}
BENCHMARK(BM_TopK_Product)->Arg(10000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TopK_RawVec0(benchmark::State& state) {
  const fs::path& path = store_of(state.range(0));
  auto db = rag::sql::Db::open(path.string());
  std::mt19937 rng(3);
  std::string blob = rag::utils::floats_to_bytes(random_vector(rng));
  // Prepared once outside the loop, so the timing covers binding and stepping but not the parsing
  // of the SQL.
  auto q = db->prepare("SELECT chunk_id, distance FROM chunks_vec WHERE embedding MATCH ?1 AND k = ?2");
  for (auto _ : state) {
    // SQLite refuses new bindings on a statement that has been stepped and not reset.
    q->reset();
    q->bind_blob(1, blob).bind(2, int64_t{50});
    int rows = 0;
    while (q->step().value_or(false)) ++rows;
    // An error while stepping ends the loop above just as the last row does; the count is what
    // tells them apart.
    if (rows != 50) state.SkipWithError("raw query failed");
  }
}
BENCHMARK(BM_TopK_RawVec0)->Arg(10000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();


// --- oversized documents: peak memory of extraction and chunking ------------

namespace oversized {

// ZIP fields are little-endian, so the low byte goes first: 0x1234 is written as 34 12.
void put16(std::string& s, uint32_t v) { s.push_back(char(v & 0xFF)), s.push_back(char(v >> 8 & 0xFF)); }
void put32(std::string& s, uint32_t v) { put16(s, v & 0xFFFF), put16(s, v >> 16); }
// The casts to uint8_t keep a byte of 0x80 or more from being sign-extended and setting the higher
// bits of the result.
uint32_t get16(const std::string& s, size_t o) { return uint8_t(s[o]) | uint32_t(uint8_t(s[o + 1])) << 8; }
uint32_t get32(const std::string& s, size_t o) { return get16(s, o) | get16(s, o + 2) << 16; }

// Holds what a ZIP header says of a member beside its raw bytes. The checksum and sizes depend on
// the content alone, so a copy may be renamed and stay valid.
struct Member {
  std::string name;
  uint32_t crc = 0, csize = 0, usize = 0;
  uint16_t method = 0;
  std::string data;  // as stored
};

// One member compressed by libzip, taken out of its archive as stored.
Member deflated(const std::string& name, const std::string& content) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &err);
  // Closing the archive gives up its own reference to the output; this extra one keeps the buffer
  // alive to be read afterwards, until the matching free below.
  zip_source_keep(out);
  zip_t* z = zip_open_from_source(out, ZIP_TRUNCATE, &err);
  zip_file_add(z, name.c_str(), zip_source_buffer(z, content.data(), content.size(), 0), 0);
  // libzip compresses and writes only here. The source does not copy the content, so the caller's
  // string has to live until this call returns.
  zip_close(z);
  zip_source_open(out);
  zip_source_seek(out, 0, SEEK_END);
  std::string bytes(static_cast<size_t>(zip_source_tell(out)), '\0');
  zip_source_seek(out, 0, SEEK_SET);
  zip_source_read(out, bytes.data(), bytes.size());
  zip_source_close(out);
  zip_source_free(out);
  Member m;
  m.name = name;
  // Offsets into the member's local header, which is at the start of the bytes. The method is read
  // back, not assumed, and the sizes must be in this header and not in a descriptor after the
  // data.
  m.method = static_cast<uint16_t>(get16(bytes, 8));
  m.crc = get32(bytes, 14), m.csize = get32(bytes, 18), m.usize = get32(bytes, 22);
  // The data follows the 30 fixed bytes, the name and the extra field; with the 9-byte name
  // "blank.txt" and no extra field it would start at 39.
  m.data = bytes.substr(30 + get16(bytes, 26) + get16(bytes, 28), m.csize);
  return m;
}

// An archive of the members as given (names may repeat their data).
std::string archive(const std::vector<Member>& members) {
  std::string out, dir;
  for (const auto& m : members) {
    // Taken before the local header is appended, since the central directory entry has to point at
    // that header's first byte.
    uint32_t offset = static_cast<uint32_t>(out.size());
    // The local header and the directory entry share most of their fields in the same order, so
    // one pass writes both; the lines marked central add what only the directory has.
    for (std::string* s : {&out, &dir}) {
      bool central = s == &dir;
      put32(*s, central ? 0x02014b50 : 0x04034b50);
      if (central) put16(*s, 20);
      put16(*s, 20), put16(*s, 0), put16(*s, m.method), put16(*s, 0), put16(*s, 0x21);
      put32(*s, m.crc), put32(*s, m.csize), put32(*s, m.usize);
      put16(*s, static_cast<uint32_t>(m.name.size())), put16(*s, 0);
      if (central) put16(*s, 0), put16(*s, 0), put16(*s, 0), put32(*s, 0), put32(*s, offset);
      *s += m.name;
    }
    out += m.data;
  }
  // The end record needs the position where the directory starts, so it is noted before the
  // directory is appended.
  uint32_t dir_offset = static_cast<uint32_t>(out.size());
  out += dir;
  put32(out, 0x06054b50), put16(out, 0), put16(out, 0);
  // The count is a 16-bit field, so this layout holds at most 65,535 members; sizes and offsets
  // are likewise bound to 32 bits.
  put16(out, static_cast<uint32_t>(members.size())), put16(out, static_cast<uint32_t>(members.size()));
  put32(out, static_cast<uint32_t>(dir.size())), put32(out, dir_offset), put16(out, 0);
  return out;
}

// A workbook whose only cells are A1 and XFD16000.
std::string sparse_xlsx() {
  // In spite of its name it goes through deflated(), so each part carries the method libzip wrote.
  auto stored = [](std::string name, std::string data) { return deflated(std::move(name), std::move(data)); };
  // XFD is column 16,384, so a dense grid reaching the far cell would have 16,000 × 16,384 =
  // 262,144,000 cells, of which two hold text.
  return archive({
      stored("xl/workbook.xml",
             R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>)"),
      stored("xl/_rels/workbook.xml.rels",
             R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Target="worksheets/sheet1.xml"/></Relationships>)"),
      stored("xl/worksheets/sheet1.xml",
             R"(<worksheet><sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>corner</t></is></c></row><row r="16000"><c r="XFD16000" t="inlineStr"><is><t>far</t></is></c></row></sheetData></worksheet>)"),
  });
}

// About 10 MB of archive: 10,000 members of 1 MiB of spaces each.
std::string blank_zip() {
  // Compressed once and then copied under new names, which saves compressing the same megabyte
  // thousands of times.
  Member one = deflated("blank.txt", std::string(1 << 20, ' '));
  std::vector<Member> members;
  // The limit is on compressed bytes: if a member took 1,050 of them, the loop would stop at 9,987
  // members, close to 10 GB once unpacked.
  for (int i = 0; members.size() * one.data.size() < (10u << 20); ++i) {
    Member m = one;
    m.name = "blank" + std::to_string(i) + ".txt";
    members.push_back(std::move(m));
  }
  return archive(members);
}

// 0.9 MB of HTML: 250 divs, each inside the last, each with its own text.
std::string nested_html() {
  std::string html = "<html><body>";
  // The divs are never closed, so each one lies inside the last. Code that gathers the whole text
  // of every element would meet the innermost words 250 times.
  for (int i = 0; i < 250; ++i) {
    html += "<div>";
    for (int w = 0; w < 600; ++w) html += "level" + std::to_string(i) + " ";
  }
  return html + "</body></html>";
}

}  // namespace oversized

// Peak memory while one oversized document is extracted and chunked as a
// re-index does (goal: each below 600 MB).
void BM_OversizedDocumentPeakRss(benchmark::State& state) {
  const char* names[] = {"sparse.xlsx", "blank.zip", "nested.html"};
  fs::path dir = temp_dir("oversized");
  fs::path file = dir / names[state.range(0)];
  {
    // The inner scope frees the generated bytes before the loop reads its baseline, and the file
    // is flushed and closed by the end of the write statement.
    std::string bytes = state.range(0) == 0   ? oversized::sparse_xlsx()
                        : state.range(0) == 1 ? oversized::blank_zip()
                                              : oversized::nested_html();
    std::ofstream(file, std::ios::binary) << bytes;
    state.counters["file_MB"] = static_cast<double>(bytes.size()) / 1e6;
  }
  long peak = 0;
  size_t chunks = 0;
  std::string outcome;
  for (auto _ : state) {
    reset_peak();
    long before = peak_kib();
    auto text = rag::ingest::extract_text(file);
    if (text) {
      chunks = rag::ingest::chunk_text(*text).size();
      outcome = "text";
    } else {
      // A refused document is a result too: its error goes into the label, the chunk count stays 0
      // and the peak up to the refusal is still recorded.
      outcome = text.error();
    }
    peak = std::max(peak, peak_kib() - before);
  }
  // From KiB to decimal megabytes, the unit of the goal: 100,000 KiB is 102.4 MB.
  state.counters["peak_rss_growth_MB"] = static_cast<double>(peak) * 1024 / 1e6;
  state.counters["chunks"] = static_cast<double>(chunks);
  state.SetLabel(std::string(names[state.range(0)]) + ": " + outcome);
  fs::remove_all(dir);
}
// One iteration only: memory the allocator kept from a first pass would raise the baseline of a
// second and hide part of its growth.
BENCHMARK(BM_OversizedDocumentPeakRss)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// --- re-index durability: the same run with and without fsync ---------------

// The store's fsyncs, switched off for the reference run: this executable's
// definitions stand in front of the C library's for libsqlite3 too.
std::atomic<bool> g_skip_sync{false};
// Counted whether or not the sync is carried out, so both settings report it.
std::atomic<long> g_syncs{0};
std::atomic<long> g_reads{0};

}  // namespace

// Defined outside the unnamed namespace because it needs external linkage to take the C library's
// place. RTLD_NEXT finds the definition that comes after this one; calling fdatasync by name would
// recurse.
extern "C" int fdatasync(int fd) {
  using Fn = int (*)(int);
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "fdatasync"));
  ++g_syncs;
  // Returning 0 reports success, so the caller carries on as after a real sync.
  return g_skip_sync ? 0 : real(fd);
}
extern "C" int fsync(int fd) {
  using Fn = int (*)(int);
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "fsync"));
  ++g_syncs;
  return g_skip_sync ? 0 : real(fd);
}

// Counts and passes on in both settings; reads are never skipped.
extern "C" ssize_t pread64(int fd, void* buf, size_t n, off_t off) {
  using Fn = ssize_t (*)(int, void*, size_t, off_t);
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "pread64"));
  ++g_reads;
  return real(fd, buf, n, off);
}

namespace {

// Per-document time of a re-index of 1,000 new documents (three chunks
// each) into an existing store on /var/tmp, a disk file system, with fsync
// (arg 1) and with fsync made a no-op (arg 0); also the syncs and page reads
// per document. Goal: with ≤ 1.3× without.
void BM_ReindexPerDocFsync(benchmark::State& state) {
  (void)zv::register_vector_extension();
  InstantEmbedder embedder;
  rag::embed::Client client{embedder.port(), {}};
  // Applies to the whole process, so it is switched back after the loop; otherwise later
  // benchmarks would run without syncs.
  g_skip_sync = state.range(0) == 0;
  constexpr int kDocs = 1000;
  double run_ms = 0;
  // Reset once and not per round, so the totals also take in the syncs and reads made while each
  // round's empty store is created.
  g_syncs = 0;
  g_reads = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string tmpl = "/var/tmp/zv-bench-fsync-XXXXXX";
    fs::path dir = ::mkdtemp(tmpl.data());
    write_corpus(dir / "docs", kDocs);
    (void)rag::store::open_corpus_db((dir / "corpus.db").string(), kDim);  // the corpus exists before the run
    // Kept beside the library's timer so that the time per document can be reported as a plain
    // counter in milliseconds.
    auto started = std::chrono::steady_clock::now();
    state.ResumeTiming();
    auto s = rag::ingest::reindex(dir / "docs", dir / "corpus.db", kDim, "m", nullptr, client);
    state.PauseTiming();
    run_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    if (!s) state.SkipWithError(s.error().text().c_str());
    fs::remove_all(dir);
    state.ResumeTiming();
  }
  g_skip_sync = false;
  double docs = static_cast<double>(kDocs) * static_cast<double>(state.iterations());
  state.counters["wall_ms_per_doc"] = run_ms / docs;
  state.counters["syncs_per_doc"] = static_cast<double>(g_syncs) / docs;
  state.counters["preads_per_doc"] = static_cast<double>(g_reads) / docs;
  state.SetLabel(state.range(0) ? "fsync" : "no fsync");
}
// The pair runs twice in alternation, so a drift in the disk's speed shows as a difference between
// equal settings.
BENCHMARK(BM_ReindexPerDocFsync)->Arg(0)->Arg(1)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
