// read_inbox: the captures not yet sorted into a box, newest first, with their notes, subtasks
// and attachments and where each attached file lies.
#include <fmt/format.h>

#include "base/text.hpp"
#include "reader/reader.hpp"
#include "reader/sections.hpp"

namespace pelloria::reader {

namespace {

// A link attachment whose link is non-empty after one_line becomes a single link row and stops
// here. A blank link falls through and is shown as a file. The name falls back from original_name
// to file_name and then to "file".
void render_attachment(const inbox::InboxAttachment& attachment,
                       const std::vector<inbox::InboxAsset>& assets,
                       std::vector<std::string>& lines) {
  if (attachment.link) {
    std::string link = one_line(*attachment.link);
    if (!link.empty()) {
      lines.push_back("  - link: " + link);
      return;
    }
  }
  std::string name = attachment.original_name ? one_line(*attachment.original_name)
                     : attachment.file_name   ? one_line(*attachment.file_name)
                                              : std::string("file");
  const std::string size = attachment.size ? size_text(*attachment.size) : "size unknown";
  lines.push_back(fmt::format("  - {} ({}, {})", name, one_line(attachment.kind), size));
  // A linear scan over every asset of the inbox. Only the first asset whose attachment_id equals
  // this attachment's id gives the path row. With no match, the missing-file row is added instead.
  for (const inbox::InboxAsset& asset : assets) {
    if (asset.attachment_id && *asset.attachment_id == attachment.id) {
      lines.push_back("    path: " + escaped_path(asset.path));
      return;
    }
  }
  lines.emplace_back("    (the file is missing on disk)");
}

// The first row depends on the kind. Tasks get a checkbox and their caption, and links get their
// caption. Any other kind shows only the kind, and its caption is quoted in full below.
void render_item(const inbox::InboxItem& item, const std::vector<inbox::InboxAsset>& assets,
                 std::vector<std::string>& lines) {
  std::string line;
  if (item.kind == "task") {
    line = fmt::format("- task [{}] {}", item.done ? "x" : " ", one_line(item.caption));
  } else if (item.kind == "link") {
    line = "- link " + one_line(item.caption);
  } else {
    line = "- " + one_line(item.kind);
  }
  // A created_at that is empty or starts with 1970-01-01 is left out of the row.
  if (!item.created_at.empty() && !item.created_at.starts_with("1970-01-01")) {
    line += " · " + one_line(item.created_at);
  }
  lines.push_back(std::move(line));
  // Tasks and links already carry their caption in the first row, so only the other kinds quote it
  // here.
  if (item.kind != "task" && item.kind != "link") detail::quote_lines(item.caption, "", lines);
  detail::quote_lines(item.note, "", lines);
  for (const inbox::TaskItem& sub : item.subtasks)
    render_inbox_subtask(sub, 1, lines);
  for (const inbox::InboxAttachment& attachment : item.attachments)
    render_attachment(attachment, assets, lines);
}

}  // namespace

// Indents two spaces per depth. Direct subtasks of an item are rendered at depth 1, so they sit
// two spaces in, and each level below adds two more. Photos are counted but not named.
void render_inbox_subtask(const inbox::TaskItem& task, std::size_t depth,
                          std::vector<std::string>& lines) {
  const std::string indent(2 * depth, ' ');
  lines.push_back(fmt::format("{}- [{}] {}", indent, task.done ? "x" : " ", one_line(task.text)));
  detail::quote_lines(task.note, indent, lines);
  if (!task.photo_names.empty()) {
    lines.push_back(fmt::format("{}  (photos: {})", indent, task.photo_names.size()));
  }
  for (const inbox::TaskItem& sub : task.subtasks)
    render_inbox_subtask(sub, depth + 1, lines);
}

// The header counts every item the store returned. The pending notes sit between the header and
// the blank line. Items are emitted from the back of the store's list, which the header calls
// newest first. The whole answer is built before paginate cuts the page at `offset` rows.
Result<std::string> read_inbox(const fs::path& root, std::uint64_t offset) {
  auto read = inbox::read_inbox_readonly(root);
  if (!read) return fail(std::move(read.error()));
  std::vector<std::string> lines;
  lines.push_back(fmt::format("Inbox: {} items, newest first", read->items.size()));
  if (read->capture_pending) {
    lines.emplace_back(
        "Note: adding an item to the Inbox is not finished (in progress, or interrupted until the "
        "app next starts); that item is not listed.");
  }
  if (read->move_pending) {
    lines.emplace_back(
        "Note: an item is being moved from the Inbox into a box and the move is not finished (in "
        "progress, or interrupted until the app next starts); it may appear both here and in that "
        "box.");
  }
  if (read->items.empty()) lines.emplace_back("(empty)");
  // Separates the header block from the items, even when the inbox is empty.
  lines.emplace_back();
  for (auto it = read->items.rbegin(); it != read->items.rend(); ++it)
    render_item(*it, read->assets, lines);
  return paginate(lines, offset);
}

}  // namespace pelloria::reader
