// list_boxes: the boxes under their groups, each with its label and the version token delete_box
// expects, and under each box its sections.
#include <fmt/format.h>

#include "agent_version/agent_version.hpp"
#include "base/parallel.hpp"
#include "base/text.hpp"
#include "reader/reader.hpp"
#include "reader/sections.hpp"

namespace pelloria::reader {

namespace {

// Gathers one inventory per section, in the box's own section order, and hands them to box_version
// together with the box's id, name, group and archived flag.
std::string box_token(const detail::Source& source, const workspace::BoxMeta& box) {
  std::vector<agent_version::SectionInventory> inventories;
  inventories.reserve(box.sections.size());
  for (const workspace::Section& section : box.sections)
    inventories.push_back(detail::inventory_of(source, box, section));
  return agent_version::box_version(box.id, box.name, box.group, box.archived, inventories);
}

// Appends the box line "- label — token", then one indented line per section. Folded names are
// computed once so that each section can be checked against its siblings.
void box_lines(const NameCounts& names, const workspace::BoxMeta& box, const std::string& token,
               std::vector<std::string>& lines) {
  lines.push_back(fmt::format("- {} — {}", names.label(box), token));
  std::vector<std::string> folds;
  folds.reserve(box.sections.size());
  for (const workspace::Section& section : box.sections)
    folds.push_back(fold(section.name));
  for (std::size_t i = 0; i < box.sections.size(); ++i) {
    const workspace::Section& section = box.sections[i];
    // A section's id is shown only when at least two sections in this box share its folded name.
    // For example, "Notes" and "notes" would both get their ids, while a unique name would not.
    const auto same = std::count(folds.begin(), folds.end(), folds[i]);
    std::string text =
        same >= 2 ? fmt::format("{} ({}, id {})", one_line(section.name), kind_shown(section.kind),
                                section.id)
                  : fmt::format("{} ({})", one_line(section.name), kind_shown(section.kind));
    if (section.hidden) text += " [hidden in the app]";
    lines.push_back("  - " + text);
  }
}

}  // namespace

Result<std::string> list_boxes(const fs::path& root, bool include_archived, std::uint64_t offset,
                               RootReads reads, unsigned threads) {
  workspace::RootListing listing;
  auto outline = detail::outline(root, listing, threads);
  if (!outline) return fail(std::move(outline.error()));
  // With RootReads::once the sections are read through the listing that outline just filled.
  // Otherwise the null listing leaves Source to read from the root itself.
  const detail::Source source{root, reads == RootReads::once ? &listing : nullptr};

  const NameCounts names(outline->boxes);
  std::size_t archived = 0;
  std::vector<const workspace::BoxMeta*> shown;
  for (const workspace::BoxMeta& box : outline->boxes) {
    // Archived boxes are counted even when they are shown, but the notice below appears only when
    // they are hidden.
    if (box.archived) ++archived;
    if (include_archived || !box.archived) shown.push_back(&box);
  }
  // The tokens read every section of every shown box: read apart, on several threads, and used
  // in the listing's order below.
  std::vector<std::string> tokens(shown.size());
  // Each task writes only its own slot tokens[i], so the threads share no output, and the tokens
  // stay matched to shown by index.
  parallel::for_each(shown.size(), threads,
                     [&](std::size_t i) { tokens[i] = box_token(source, *shown[i]); });

  std::vector<std::string> lines;
  lines.push_back(fmt::format("pelloria workspace: {} boxes", shown.size()));
  if (archived >= 1 && !include_archived) {
    lines.push_back(fmt::format(
        "({} archived boxes are hidden; pass include_archived = true to see them)", archived));
  }

  // The blank line and the title are emitted only before the first matching box. A group with no
  // shown boxes therefore gets no heading at all.
  const auto heading = [&](std::string title, const auto& belongs) {
    bool any = false;
    for (std::size_t i = 0; i < shown.size(); ++i) {
      const workspace::BoxMeta& box = *shown[i];
      if (!belongs(box)) continue;
      if (!any) {
        lines.emplace_back();
        lines.push_back(title);
        any = true;
      }
      box_lines(names, box, tokens[i], lines);
    }
  };
  for (const std::string& group : outline->groups) {
    // Groups with blank names get no heading of their own. Their boxes fall into "No group", whose
    // test accepts a blank group.
    if (text::trim(group).empty()) continue;
    heading("## Group: " + one_line(group),
            [&](const workspace::BoxMeta& box) { return box.group && *box.group == group; });
  }
  // Catches boxes with no group, a blank group, or a group missing from outline->groups, so that
  // each such box is still listed.
  heading("## No group", [&](const workspace::BoxMeta& box) {
    if (!box.group || text::trim(*box.group).empty()) return true;
    return std::find(outline->groups.begin(), outline->groups.end(), *box.group) ==
           outline->groups.end();
  });
  return paginate(lines, offset);
}

}  // namespace pelloria::reader
