// What b7e and b7d share of the encoded text; everything is constexpr in the
// header, and this unit pins the tables at build time.
#include "encoded/encoded.h"

static_assert(default_decode_table()[' '] == 0);
static_assert(default_decode_table()['_'] == 63);

bool has_parent_component(std::string_view name) {
  for (std::size_t at = 0; at <= name.size();) {
    std::size_t slash = name.find('/', at);
    if (slash == std::string_view::npos) slash = name.size();
    if (name.substr(at, slash - at) == "..") return true;
    at = slash + 1;
  }
  return false;
}

BeginNameTrouble begin_name_trouble(std::string_view name) {
  for (char c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      return BeginNameTrouble::control;
  if (name.starts_with('/')) return BeginNameTrouble::absolute;
  if (has_parent_component(name)) return BeginNameTrouble::parent;
  if (name.find(' ') != std::string_view::npos) return BeginNameTrouble::blank;
  if (name.size() > k_max_begin_name) return BeginNameTrouble::too_long;
  return BeginNameTrouble::none;
}
