// Build-time host tool: packs the local pages into one generated C++ source. Each page is stored
// Brotli-compressed, together with the SHA-256 digests of its inline scripts in the form the
// content-security policy lists them, so that the policy can never drift from the pages it
// serves.
//
//   pack_pages <out.cpp> <out.h> <pages folder> <page file name>...
//
// A page is looked up at run time by "/" followed by its file name. A line of a page that reads
// `<!-- include NAME -->` is replaced by the file NAME of the same folder before anything else, so
// that the pages share a part (the title bar) that is written once; the digests are taken of the
// page as it is served.

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Page {
  std::string path;
  std::vector<std::uint8_t> brotli;
  std::vector<std::string> script_digests;
};

std::optional<std::string> read_whole_file(const std::string& file_name) {
  std::ifstream in(file_name, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool write_whole_file(const std::string& file_name, const std::string& text) {
  std::ofstream out(file_name, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  return static_cast<bool>(out);
}

char lower_ascii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool starts_with_ignoring_case(std::string_view text, std::size_t at, std::string_view prefix) {
  if (at > text.size() || text.size() - at < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (lower_ascii(text[at + i]) != prefix[i]) return false;
  }
  return true;
}

bool is_html_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// A tag name ends at white space, '/' or '>': "<scripts" is not a script element.
bool tag_starts_at(std::string_view html, std::size_t at, std::string_view open_tag) {
  if (!starts_with_ignoring_case(html, at, open_tag)) return false;
  const std::size_t after = at + open_tag.size();
  return after < html.size() &&
         (is_html_space(html[after]) || html[after] == '/' || html[after] == '>');
}

struct OpeningTag {
  std::size_t end = 0;  // Just past the closing '>'.
  bool has_src = false;
};

// Reads the attributes of the tag whose name ends at `at`, honouring quoted values, so that a '>'
// inside an attribute value does not end the tag.
std::optional<OpeningTag> read_opening_tag(std::string_view html, std::size_t at) {
  OpeningTag tag;
  std::size_t i = at;
  while (i < html.size()) {
    while (i < html.size() && (is_html_space(html[i]) || html[i] == '/')) ++i;
    if (i >= html.size()) break;
    if (html[i] == '>') {
      tag.end = i + 1;
      return tag;
    }
    const std::size_t name_start = i;
    while (i < html.size() && !is_html_space(html[i]) && html[i] != '=' && html[i] != '>' &&
           html[i] != '/') {
      ++i;
    }
    std::string name;
    for (std::size_t k = name_start; k < i; ++k) name += lower_ascii(html[k]);
    if (name == "src") tag.has_src = true;
    while (i < html.size() && is_html_space(html[i])) ++i;
    if (i < html.size() && html[i] == '=') {
      ++i;
      while (i < html.size() && is_html_space(html[i])) ++i;
      if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
        const std::size_t close = html.find(html[i], i + 1);
        if (close == std::string_view::npos) return std::nullopt;
        i = close + 1;
      } else {
        while (i < html.size() && !is_html_space(html[i]) && html[i] != '>') ++i;
      }
    }
  }
  return std::nullopt;
}

// The text of every inline script element, exactly as the browser hashes it: everything between
// the end of the opening tag and the start of the closing tag. Comments are skipped so that a
// commented-out script is not counted.
std::optional<std::vector<std::string_view>> inline_scripts(std::string_view html) {
  std::vector<std::string_view> scripts;
  std::size_t i = 0;
  while ((i = html.find('<', i)) != std::string_view::npos) {
    if (html.compare(i, 4, "<!--") == 0) {
      const std::size_t end = html.find("-->", i + 4);
      if (end == std::string_view::npos) return std::nullopt;
      i = end + 3;
      continue;
    }
    if (!tag_starts_at(html, i, "<script")) {
      ++i;
      continue;
    }
    const auto tag = read_opening_tag(html, i + 7);
    if (!tag) return std::nullopt;
    std::size_t close = tag->end;
    while (close < html.size() && !tag_starts_at(html, close, "</script")) ++close;
    if (close >= html.size()) return std::nullopt;
    if (!tag->has_src) scripts.push_back(html.substr(tag->end, close - tag->end));
    i = close + 8;
  }
  return scripts;
}

constexpr std::string_view kIncludeStart = "<!-- include ";
constexpr std::string_view kIncludeEnd = " -->";

// The page with each include directive replaced by its part, or the reason it cannot be. A part
// is named by a plain file name of the pages' folder, and parts do not include parts.
std::optional<std::string> expand_includes(const std::string& html, const std::string& folder,
                                           std::string& reason) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = html.find(kIncludeStart); at != std::string::npos;
       at = html.find(kIncludeStart, from)) {
    const std::size_t name_start = at + kIncludeStart.size();
    const std::size_t end = html.find(kIncludeEnd, name_start);
    if (end == std::string::npos) {
      reason = "an include directive is not closed";
      return std::nullopt;
    }
    const std::string name = html.substr(name_start, end - name_start);
    if (name.empty() || name.find_first_of("/\\ ") != std::string::npos || name[0] == '.') {
      reason = "an include names \"" + name + "\", which is not a file of the pages' folder";
      return std::nullopt;
    }
    auto part = read_whole_file(folder + "/" + name);
    if (!part) {
      reason = "cannot read the part " + name;
      return std::nullopt;
    }
    if (part->find(kIncludeStart) != std::string::npos) {
      reason = "the part " + name + " includes another part";
      return std::nullopt;
    }
    out.append(html, from, at - from);
    out += *part;
    from = end + kIncludeEnd.size();
  }
  out.append(html, from, std::string::npos);
  return out;
}

std::string csp_sha256(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  EVP_Digest(text.data(), text.size(), digest, &digest_size, EVP_sha256(), nullptr);
  unsigned char base64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  const int base64_size = EVP_EncodeBlock(base64, digest, static_cast<int>(digest_size));
  return "'sha256-" +
         std::string(reinterpret_cast<const char*>(base64), static_cast<std::size_t>(base64_size)) +
         "'";
}

std::optional<std::vector<std::uint8_t>> brotli_compress(std::string_view text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()));
  std::size_t out_size = out.size();
  if (BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                            text.size(), reinterpret_cast<const std::uint8_t*>(text.data()),
                            &out_size, out.data()) != BROTLI_TRUE) {
    return std::nullopt;
  }
  out.resize(out_size);
  return out;
}

// Escapes a digest for a C++ string literal. Base64 and the quotes around it need nothing, but
// the tool should not produce broken code if that ever changes.
std::string string_literal(std::string_view text) {
  std::string literal = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') literal += '\\';
    literal += c;
  }
  return literal + "\"";
}

std::string header_text() {
  return R"(// Generated by pack_pages from the pages in public-shell. Do not edit.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace vossel::embedded {

struct PackedPage {
  std::string_view path;  // "/" followed by the page's file name, e.g. "/bootstrap.html".
  std::span<const std::uint8_t> brotli;
  // SHA-256 of each inline script, as content-security-policy sources ('sha256-...').
  std::span<const std::string_view> script_digests;
};

std::span<const PackedPage> packed_pages();

}  // namespace vossel::embedded
)";
}

std::string source_text(const std::vector<Page>& pages) {
  std::ostringstream out;
  out << "// Generated by pack_pages from the pages in public-shell. Do not edit.\n"
      << "#include \"embedded/packed_pages.h\"\n\n"
      << "namespace vossel::embedded {\nnamespace {\n\n";
  for (std::size_t p = 0; p < pages.size(); ++p) {
    const Page& page = pages[p];
    out << "// " << page.path << "\nconstexpr std::uint8_t kPage" << p << "[] = {";
    for (std::size_t b = 0; b < page.brotli.size(); ++b) {
      out << (b % 20 == 0 ? "\n    " : " ") << static_cast<unsigned>(page.brotli[b]) << ',';
    }
    out << "\n};\n";
    if (!page.script_digests.empty()) {
      out << "constexpr std::string_view kPage" << p << "Digests[] = {\n";
      for (const auto& digest : page.script_digests)
        out << "    " << string_literal(digest) << ",\n";
      out << "};\n";
    }
    out << '\n';
  }
  out << "constexpr PackedPage kPages[] = {\n";
  for (std::size_t p = 0; p < pages.size(); ++p) {
    out << "    {" << string_literal(pages[p].path) << ", kPage" << p << ", ";
    if (pages[p].script_digests.empty()) {
      out << "{}";
    } else {
      out << "kPage" << p << "Digests";
    }
    out << "},\n";
  }
  out << "};\n\n}  // namespace\n\n"
      << "std::span<const PackedPage> packed_pages() { return kPages; }\n\n"
      << "}  // namespace vossel::embedded\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s <out.cpp> <out.h> <pages folder> <page>...\n", argv[0]);
    return 2;
  }
  const std::string out_cpp = argv[1];
  const std::string out_h = argv[2];
  const std::string folder = argv[3];

  std::vector<Page> pages;
  for (int a = 4; a < argc; ++a) {
    const std::string name = argv[a];
    const std::string file_name = folder + "/" + name;
    const auto source = read_whole_file(file_name);
    if (!source) {
      std::fprintf(stderr, "pack_pages: cannot read %s\n", file_name.c_str());
      return 1;
    }
    std::string reason;
    const auto html = expand_includes(*source, folder, reason);
    if (!html) {
      std::fprintf(stderr, "pack_pages: %s: %s\n", file_name.c_str(), reason.c_str());
      return 1;
    }
    const auto scripts = inline_scripts(*html);
    if (!scripts) {
      std::fprintf(stderr, "pack_pages: %s has an unterminated tag, comment or script\n",
                   file_name.c_str());
      return 1;
    }
    auto compressed = brotli_compress(*html);
    if (!compressed) {
      std::fprintf(stderr, "pack_pages: cannot compress %s\n", file_name.c_str());
      return 1;
    }
    Page page{"/" + name, std::move(*compressed), {}};
    for (const auto script : *scripts) page.script_digests.push_back(csp_sha256(script));
    pages.push_back(std::move(page));
  }

  if (!write_whole_file(out_h, header_text()) || !write_whole_file(out_cpp, source_text(pages))) {
    std::fprintf(stderr, "pack_pages: cannot write %s or %s\n", out_cpp.c_str(), out_h.c_str());
    return 1;
  }
  return 0;
}
