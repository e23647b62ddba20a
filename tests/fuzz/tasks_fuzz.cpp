// The task list reader on any file bytes, the legacy checklist and the task move receipt: what
// reads is written back in a form that reads as the same list, and the written bytes are stable.
#include "base/text.hpp"
#include "fuzz_support.hpp"
#include "tasks/tasks.hpp"

using namespace pelloria;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz::text_of(data, size);
  const fuzz::fs::path path = "/w/Box/Tasks.json";
  if (auto tasks = tasks::decode_tasks(path, bytes)) {
    const std::string written = tasks::encode_tasks(*tasks);
    auto again = tasks::decode_tasks(path, written);
    fuzz::check(again.has_value() && *again == *tasks, "written task list reads as the same list");
    fuzz::check(tasks::encode_tasks(*again) == written, "task list bytes are stable");
  }
  // The store refuses a checklist that is not UTF-8 before converting it.
  if (text::is_valid_utf8(bytes)) {
    const auto legacy = tasks::read_legacy_markdown(bytes, "section");
    auto legacy_again = tasks::decode_tasks(path, tasks::encode_tasks(legacy));
    fuzz::check(legacy_again.has_value() && *legacy_again == legacy,
                "a converted checklist reads as the same list");
  }
  (void)tasks::TaskMoveReceipt::read(bytes);
  return 0;
}
