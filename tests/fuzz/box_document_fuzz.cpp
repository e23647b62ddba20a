// A box document of any bytes in a one-box workspace: the document readers, the section entries,
// the defaults and the group index reading, the listing's view of the text against the view of
// the parsed value, and the read-only outline of the workspace.
#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "fuzz_support.hpp"
#include "workspace/document.hpp"
#include "workspace/outline.hpp"

using namespace pelloria;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz::text_of(data, size);
  static const fuzz::fs::path root = [] {
    fuzz::fs::create_directories(fuzz::scratch_dir() / "root" / "Box");
    return fuzz::scratch_dir() / "root";
  }();
  fuzz::scratch_file("root/Box/box.json", bytes);
  // The listing reads the members straight from the text: the view of the parsed value.
  auto parsed = json::parse(bytes);
  fuzz::check(workspace::view_of_text(bytes) ==
                  (parsed ? std::optional(workspace::view_of(*parsed)) : std::nullopt),
              "the view of the text is the view of the parsed value");
  if (auto document = workspace::read_box_document(root / "Box")) {
    const auto sections = workspace::parse_sections(*document);
    for (const auto& section : sections)
      (void)workspace::default_keys_for_section(*document, section.id);
    (void)workspace::default_section_ids(*document);
    const auto entries = workspace::sections_of(*document);
    if (!sections.empty()) (void)workspace::section_entry(entries, sections.front().id);
    (void)workspace::group_index_names(*document);
  }
  if (auto outline = workspace::outline_readonly(root)) {
    fuzz::check(outline->boxes.size() <= 1, "one box folder gives at most one box");
  }
  return 0;
}
