// Build-time tool: turns the built web UI (a folder) into the program's table
// of embedded files. Every file is stored Brotli-compressed (RFC 7932). The
// compressed forms are kept in a cache folder under the name of the file's
// content hash, so a rebuild compresses only the files whose bytes changed;
// cached forms no file uses any more are removed.
//
//   brevane_embed_ui DIST CACHE OUT.cpp OUT.S
//
// OUT.S holds the compressed bytes (.incbin of the cached files), OUT.cpp the
// table of paths, stored bytes and sizes. An empty or missing DIST embeds a
// one-page placeholder, so the native side always builds.
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Quality 9 with the largest window: within a tenth of quality 11's size at a
// third of its time (the code editor's chunks dominate either way).
constexpr int kQuality = 9;
constexpr int kWindow = 24;

struct File {
    std::string path;  // "/"-separated, relative to DIST
    fs::path source;
    std::size_t size = 0;
    fs::path stored;  // the cached compressed form
    std::string error;
};

bool read_file(const fs::path& p, std::string& out) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool write_file(const fs::path& p, const std::string& bytes) {
    fs::path tmp = p;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) return false;
    }
    std::error_code ec;
    fs::rename(tmp, p, ec);
    return !ec;
}

std::string sha256_hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < n; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// Reads the file, and compresses it unless its compressed form is cached.
void prepare(File& f, const fs::path& cache) {
    std::string bytes;
    if (!read_file(f.source, bytes)) {
        f.error = "cannot read " + f.source.string();
        return;
    }
    f.size = bytes.size();
    f.stored = cache / (sha256_hex(bytes) + "-q" + std::to_string(kQuality) + ".br");
    if (fs::exists(f.stored)) return;
    const bool font = f.path.ends_with(".woff2") || f.path.ends_with(".png");
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 64, '\0');
    std::size_t out_size = out.size();
    if (!BrotliEncoderCompress(kQuality, kWindow, font ? BROTLI_MODE_FONT : BROTLI_MODE_TEXT, bytes.size(),
                               reinterpret_cast<const std::uint8_t*>(bytes.data()), &out_size,
                               reinterpret_cast<std::uint8_t*>(out.data()))) {
        f.error = "cannot compress " + f.path;
        return;
    }
    out.resize(out_size);
    if (!write_file(f.stored, out)) f.error = "cannot write " + f.stored.string();
}

// A C++ string literal of a path (the paths are the UI build's own names).
std::string literal(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s DIST CACHE OUT.cpp OUT.S\n", argv[0]);
        return 2;
    }
    const fs::path dist = argv[1], cache = argv[2], out_cpp = argv[3], out_asm = argv[4];
    std::error_code ec;
    fs::create_directories(cache, ec);
    if (ec) {
        std::fprintf(stderr, "cannot create %s: %s\n", cache.c_str(), ec.message().c_str());
        return 1;
    }

    std::vector<File> files;
    if (fs::is_directory(dist)) {
        for (const auto& e : fs::recursive_directory_iterator(dist)) {
            if (!e.is_regular_file()) continue;
            files.push_back({fs::relative(e.path(), dist).generic_string(), e.path()});
        }
    }
    std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.path < b.path; });

    // The large files first, so no thread is left with one at the end.
    std::vector<File*> order;
    for (auto& f : files) order.push_back(&f);
    std::sort(order.begin(), order.end(), [](File* a, File* b) {
        std::error_code e1, e2;
        return fs::file_size(a->source, e1) > fs::file_size(b->source, e2);
    });
    std::atomic<std::size_t> next{0};
    unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 3u);
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (std::size_t i; (i = next++) < order.size();) prepare(*order[i], cache);
        });
    for (auto& t : pool) t.join();

    std::ostringstream asm_text, decl, table;
    asm_text << ".section .rodata\n";
    std::set<fs::path> used;
    std::size_t i = 0;
    for (const auto& f : files) {
        if (!f.error.empty()) {
            std::fprintf(stderr, "%s\n", f.error.c_str());
            return 1;
        }
        used.insert(f.stored.filename());
        std::string sym = "brevane_ui_f" + std::to_string(i);
        asm_text << ".global " << sym << "\n.balign 16\n" << sym << ":\n.incbin " << literal(f.stored.string()) << "\n";
        decl << "extern \"C\" const char " << sym << "[];\n";
        table << "  {" << literal(f.path) << ", std::string_view(" << sym << ", " << fs::file_size(f.stored)
              << "), true, " << f.size << "},\n";
        ++i;
    }
    if (files.empty()) {
        decl << "static const char placeholder[] = \"<!doctype html><title>Brevane</title><p>The web UI was not "
                "built.</p>\";\n";
        table << "  {\"index.html\", std::string_view(placeholder, sizeof(placeholder) - 1)},\n";
    }
    asm_text << ".section .note.GNU-stack,\"\",@progbits\n";

    std::string cpp = "#include \"embedded_ui_files.hpp\"\n#include <iterator>\nnamespace brevane_config {\n" +
                      decl.str() + "static const EmbeddedFile table[] = {\n" + table.str() +
                      "};\nconst EmbeddedFile* embedded_ui_files(std::size_t& count) { count = std::size(table); "
                      "return table; }\n}\n";
    if (!write_file(out_asm, asm_text.str()) || !write_file(out_cpp, cpp)) {
        std::fprintf(stderr, "cannot write the embedded table\n");
        return 1;
    }
    for (const auto& e : fs::directory_iterator(cache, ec))
        if (!used.count(e.path().filename())) fs::remove(e.path(), ec);
    return 0;
}
