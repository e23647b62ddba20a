// Markdown image targets, the check that keeps page bodies to workspace images, and snapshots.
#include <algorithm>
#include <set>

#include "base/fsx.hpp"
#include "base/text.hpp"
#include "notes/notes.hpp"
#include "section_file/section_file.hpp"

namespace pelloria::notes {

namespace {

// The target inside "(...)": from the first non-blank character up to the next blank, without
// enclosing angle brackets.
std::string target_of(std::string_view inner_bytes) {
  // Invalid UTF-8 is replaced lossily so that next_char always walks valid text.
  std::string inner =
      text::is_valid_utf8(inner_bytes) ? std::string(inner_bytes) : text::lossy(inner_bytes);
  std::string_view rest = inner;
  std::size_t pos = 0;
  // Skips leading whitespace one decoded character at a time, so multibyte blanks are skipped as
  // well.
  while (pos < rest.size()) {
    std::size_t next = pos;
    if (!text::is_white_space(text::next_char(rest, next))) break;
    pos = next;
  }
  rest = rest.substr(pos);
  pos = 0;
  // Stops at the first whitespace after the start, dropping any title that follows. For example, "
  // <a.png> \"t\"" becomes "<a.png>" and then "a.png".
  while (pos < rest.size()) {
    std::size_t next = pos;
    if (text::is_white_space(text::next_char(rest, next))) break;
    pos = next;
  }
  rest = rest.substr(0, pos);
  // Leading '<' and trailing '>' are stripped separately and repeatedly, so unbalanced brackets
  // are removed too.
  while (rest.starts_with('<'))
    rest.remove_prefix(1);
  while (rest.ends_with('>'))
    rest.remove_suffix(1);
  return std::string(rest);
}

// Lowercases only A–Z. Every other byte, including those of multibyte UTF-8 characters, is kept as
// it is.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool refused_target(std::string_view target) {
  const std::string lowered = ascii_lower(target);
  if (lowered.starts_with("http://") || lowered.starts_with("https://")) return false;
  for (std::string_view scheme :
       {"data:", "blob:", "asset:", "file:", "http+asset:", "https+asset:"}) {
    if (lowered.starts_with(scheme)) return true;
  }
  return target.starts_with('/') || target.find("..") != std::string_view::npos ||
         target.find('\\') != std::string_view::npos ||
         target.find("://") != std::string_view::npos;
}

std::optional<NoteImage> resolve_image(const NotesSectionRef& section, const std::string& target) {
  std::string_view name;
  std::vector<fs::path> candidates;
  constexpr std::string_view IMAGES_PREFIX = ".images/";
  // A ".images/" target is looked up only in the section's images folder. A target with the legacy
  // prefix is looked up there first, then in the legacy folder, so an image already moved is found
  // in its new place. Any other target, including web addresses, resolves to nothing.
  if (target.starts_with(IMAGES_PREFIX)) {
    name = std::string_view(target).substr(IMAGES_PREFIX.size());
    candidates.push_back(section.images_dir);
  } else if (target.starts_with(section.legacy_image_prefix)) {
    name = std::string_view(target).substr(section.legacy_image_prefix.size());
    candidates.push_back(section.images_dir);
    candidates.push_back(section.legacy_images_dir);
  } else {
    return std::nullopt;
  }
  // The name must be one path component and must not start with '.', so nested paths and hidden
  // files are never resolved.
  if (!section_file::ensure_component(name, "note image name") || name.starts_with('.'))
    return std::nullopt;
  for (const auto& dir : candidates) {
    fs::path path = dir / std::string(name);
    if (!fsx::is_real_file(path)) continue;
    auto canonical = fsx::realpath(path);
    // If realpath fails on a candidate that passed is_real_file, the result is nothing; later
    // candidates are not tried.
    if (!canonical) return std::nullopt;
    return NoteImage{target, text::lossy(canonical->native())};
  }
  return std::nullopt;
}

}  // namespace

// Scans for "![", then the first ']' after it, which must be directly followed by '('. The target
// ends at the first ')' after that. A missing ']' or ')' ends the scan, and empty targets are
// dropped. For example, "![a](b.png) ![c](d e)" gives "b.png" and "d".
std::vector<std::string> markdown_image_references(std::string_view body) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i + 1 < body.size()) {
    if (body[i] != '!' || body[i + 1] != '[') {
      ++i;
      continue;
    }
    std::size_t j = body.find(']', i + 2);
    if (j == std::string_view::npos) break;
    if (j + 1 >= body.size() || body[j + 1] != '(') {
      // "![...]" with no '(' right after it is not an image. The scan resumes just past the ']'.
      i = j + 1;
      continue;
    }
    std::size_t k = body.find(')', j + 2);
    if (k == std::string_view::npos) break;
    std::string target = target_of(body.substr(j + 2, k - (j + 2)));
    if (!target.empty()) out.push_back(std::move(target));
    i = k + 1;
  }
  return out;
}

// Fails on the first refused target and names it in the message. A body with no image references
// always passes.
Status validate_body(std::string_view body) {
  for (const auto& target : markdown_image_references(body)) {
    if (refused_target(target))
      return fail("note image reference must be a workspace file, got: " + target);
  }
  return {};
}

std::vector<NoteImage> resolve_images(const NotesSectionRef& section,
                                      const std::vector<NotePageReadout>& pages) {
  std::set<std::string> met;
  std::vector<NoteImage> images;
  for (const auto& page : pages) {
    for (auto& target : markdown_image_references(page.body)) {
      // Each distinct target is resolved once across all pages. Targets that resolve to nothing
      // are remembered too and never tried again.
      if (!met.insert(target).second) continue;
      if (auto image = resolve_image(section, target)) images.push_back(std::move(*image));
    }
  }
  // The result is ordered by the reference as written, not by page order.
  std::sort(images.begin(), images.end(),
            [](const NoteImage& a, const NoteImage& b) { return a.reference < b.reference; });
  return images;
}

Result<NoteSectionSnapshot> snapshot(const NotesSectionRef& section,
                                     const std::vector<IndexEntry>& entries) {
  NoteSectionSnapshot snap;
  // Pages come in index order. Any body that cannot be read fails the whole snapshot.
  for (const auto& entry : entries) {
    auto body = read_page_body(section.section_dir, entry.id);
    if (!body) return fail(std::move(body.error()));
    snap.pages.push_back({entry.id, std::move(*body), entry.updated_at});
  }
  snap.images = resolve_images(section, snap.pages);
  return snap;
}

Result<NoteSectionSnapshot> reload(const NotesSectionRef& section) {
  // Reads the index again from disk rather than trusting entries held in memory.
  auto entries = load_index(section);
  if (!entries) return fail(std::move(entries.error()));
  return snapshot(section, *entries);
}

Result<NoteSectionSnapshot> load_section_notes(const fs::path& root, std::string_view box_id,
                                               std::string_view section_id) {
  // load_index belongs to the part of the header meant for callers holding the guard, so even this
  // load takes the notes lock first.
  auto guard = mutation_lock(root);
  if (!guard) return fail(std::move(guard.error()));
  auto section = resolve_notes_section(root, box_id, section_id);
  if (!section) return fail(std::move(section.error()));
  return reload(*section);
}

}  // namespace pelloria::notes
