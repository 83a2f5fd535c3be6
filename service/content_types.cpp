/*
 * Picks a preview type from the file name alone, never from the contents. The last extension is
 * lowered and looked up in a fixed table, and a name that finds no entry gets no type.
 */
#include "content_types.hpp"

#include <glib.h>

#include <map>

namespace zelvane::service {

std::optional<std::string> preview_type(const std::string& name) {
  static const char* kText = "text/plain; charset=utf-8";
  // Keys must be lower case, because the extension is lowered before the lookup.
  static const std::map<std::string, const char*> kByExtension = {
      {"png", "image/png"},   {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"}, {"gif", "image/gif"},
      {"webp", "image/webp"}, {"bmp", "image/bmp"},
      {"avif", "image/avif"}, {"ico", "image/x-icon"},
      {"txt", kText},         {"md", kText},
      {"markdown", kText},    {"log", kText},
      {"csv", kText},         {"tsv", kText},
      {"json", kText},        {"xml", kText},
      {"yaml", kText},        {"yml", kText},
      {"toml", kText},        {"ini", kText},
      {"conf", kText},        {"cfg", kText},
      {"html", kText},        {"htm", kText},
      {"svg", kText},         {"css", kText},
      {"js", kText},          {"ts", kText},
      {"c", kText},           {"h", kText},
      {"cpp", kText},         {"hpp", kText},
      {"py", kText},          {"sh", kText},
      {"rs", kText},          {"go", kText},
      {"java", kText},        {"rb", kText},
      {"srt", kText},         {"tex", kText},
  };
  const auto dot = name.find_last_of('.');
  // A leading dot alone marks no extension, so ".png" gets nothing, while "a.tar.gz" is judged by
  // "gz".
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  gchar* lower = g_ascii_strdown(name.c_str() + dot + 1, -1);
  auto it = kByExtension.find(lower);
  // The lookup made its own string from this buffer, so the iterator doesn't depend on it.
  g_free(lower);
  if (it == kByExtension.end()) return std::nullopt;
  return std::string(it->second);
}

}  // namespace zelvane::service
