// Completing the task moves that the desktop app recorded in receipts but did not finish.
#include <algorithm>
#include <array>

#include <fmt/core.h>

#include "base/fsx.hpp"
#include "base/text.hpp"
#include "section_file/section_file.hpp"
#include "tasks/tasks.hpp"
#include "workspace/listing.hpp"

namespace pelloria::tasks {

namespace {

// Each name's position is the index the switch in read receives.
constexpr std::array<json::Field, 5> RECEIPT_FIELDS{{
    {"sourceSectionId"},
    {"destinationSectionId"},
    {"sourceTasks"},
    {"destinationTasks"},
    {"sourcePhotoNamesToRemove"},
}};

// Strict: one bad record fails the whole list, and ids are neither checked nor repaired here;
// replay validates them afterwards.
Result<std::vector<TaskItem>> read_task_list(const json::Node& value) {
  if (!value.is_array()) return fail(json::invalid_type(value, "a sequence"));
  std::vector<TaskItem> tasks;
  tasks.reserve(value.items.size());
  for (const auto& item : value.items) {
    auto task = TaskItem::deserialize(item);
    if (!task) return fail(task.error());
    tasks.push_back(std::move(*task));
  }
  return tasks;
}

}  // namespace

// Both task lists are read with the strict record reader, not the lenient one used for section
// files.
Result<TaskMoveReceipt> TaskMoveReceipt::read(std::string_view bytes) {
  auto node = json::parse_node(bytes);
  if (!node) return fail(node.error());
  TaskMoveReceipt receipt;
  auto read = json::read_record(
      *node, "TaskMoveReceipt", RECEIPT_FIELDS,
      [&](std::size_t index, const json::Node& value) -> Status {
        switch (index) {
          case 0:
          case 1: {
            auto s = json::read_string(value);
            if (!s) return fail(s.error());
            (index == 0 ? receipt.source_section_id : receipt.destination_section_id) =
                std::move(*s);
            return {};
          }
          case 2:
          case 3: {
            auto list = read_task_list(value);
            if (!list) return fail(list.error());
            (index == 2 ? receipt.source_tasks : receipt.destination_tasks) = std::move(*list);
            return {};
          }
          default: {
            if (!value.is_array()) return fail(json::invalid_type(value, "a sequence"));
            receipt.source_photo_names_to_remove.clear();
            for (const auto& item : value.items) {
              auto s = json::read_string(item);
              if (!s) return fail(s.error());
              receipt.source_photo_names_to_remove.push_back(std::move(*s));
            }
            return {};
          }
        }
      });
  if (!read) return fail(read.error());
  return receipt;
}

namespace {

// Everything is checked before anything is written: both section ids as path components, each task
// list on its own, and every photo name. Then both sections are resolved and must share a box
// folder. Each list is written whole, destination first, and the receipt is removed last. If a
// step fails, the receipt stays and a later call writes the same full lists again. `written`
// collects each section path as its write succeeds.
Status replay(const fs::path& root, std::string_view box_id, const fs::path& path,
              std::vector<fs::path>& written) {
  std::string where = section_file::display(path);
  auto bytes = fsx::read_file(path);
  if (!bytes) {
    return fail(
        fmt::format("cannot read task move receipt {}: {}", where, fsx::os_error(bytes.error())));
  }
  auto receipt = TaskMoveReceipt::read(*bytes);
  if (!receipt)
    return fail(fmt::format("invalid task move receipt {}: {}", where, receipt.error()));
  if (auto ok = ensure_component(receipt->source_section_id, "source task section id"); !ok) {
    return ok;
  }
  if (auto ok = ensure_component(receipt->destination_section_id, "destination task section id");
      !ok) {
    return ok;
  }
  IdSet source_ids;
  if (auto ok = validate_task_nodes(receipt->source_tasks, source_ids); !ok) return ok;
  IdSet destination_ids;
  if (auto ok = validate_task_nodes(receipt->destination_tasks, destination_ids); !ok) return ok;
  // Every name is checked before anything is written: a receipt that fails after writing stays
  // and would rewrite both sections on each later load, losing the edits made in between.
  for (const auto& name : receipt->source_photo_names_to_remove) {
    if (auto ok = ensure_component(name, "task photo name"); !ok) return ok;
    if (name.starts_with('.')) {
      return fail(fmt::format("hidden task photo name is reserved: {}", name));
    }
  }
  // No root listing is passed, so each resolution lists the root again.
  auto source = resolve_task_section(root, box_id, receipt->source_section_id);
  if (!source) return fail(source.error());
  auto destination = resolve_task_section(root, box_id, receipt->destination_section_id);
  if (!destination) return fail(destination.error());
  if (source->box_dir != destination->box_dir) {
    return fail("task move receipt crosses box boundaries");
  }

  if (auto ok = write_tasks(destination->json_path, receipt->destination_tasks); !ok) return ok;
  written.push_back(destination->json_path);
  if (auto ok = write_tasks(source->json_path, receipt->source_tasks); !ok) return ok;
  written.push_back(source->json_path);
  auto used = collect_photo_names(receipt->source_tasks);
  for (const auto& name : receipt->source_photo_names_to_remove) {
    // Only names that the new source list no longer uses are removed; anything that is not a
    // regular file is left in place.
    if (!used.contains(name)) remove_regular_file_if_present(source->photos_dir / name);
  }
  return remove_regular_file(path);
}

}  // namespace

// A receipt-named entry that is not a regular file fails the whole call before any replay runs.
// Receipts are replayed in sorted name order, and the first failure stops the loop: receipts
// before it are already applied and removed, and the rest wait for a later call. The result lists
// each section file written, with a section appearing once per receipt that touched it.
Result<std::vector<fs::path>> recover_pending_moves(const fs::path& root, std::string_view box_id,
                                                    const fs::path& box_dir) {
  auto entries = fsx::list_dir(box_dir);
  if (!entries) {
    return fail(workspace::detail::listing_error(
        box_dir, entries.error(),
        "cannot inspect task move receipts: ", "cannot inspect task move receipt: "));
  }
  std::vector<std::string> receipts;
  for (const auto& entry : *entries) {
    if (!is_task_move_receipt_name(entry.name)) continue;
    if (entry.type != fsx::EntryType::file) {
      return fail(fmt::format("task move receipt is not a safe file: {}", text::lossy(entry.name)));
    }
    receipts.push_back(entry.name);
  }
  std::sort(receipts.begin(), receipts.end());
  std::vector<fs::path> written;
  for (const auto& name : receipts) {
    if (auto ok = replay(root, box_id, box_dir / name, written); !ok) return fail(ok.error());
  }
  return written;
}

}  // namespace pelloria::tasks
