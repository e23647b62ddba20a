/*
 * Wraps the move callable in a shared_ptr, so copies of a Trasher call the same callable; system
 * builds one around trash::trash_item.
 */
#include "writer/trasher.hpp"

#include <utility>

#include "trash/trash.hpp"

namespace pelloria::writer {

Trasher::Trasher(Move move) : move_(std::make_shared<const Move>(std::move(move))) {}

Trasher Trasher::system() {
  return Trasher([](const std::filesystem::path& path) { return trash::trash_item(path); });
}

Result<std::filesystem::path> Trasher::operator()(const std::filesystem::path& path) const {
  return (*move_)(path);
}

}  // namespace pelloria::writer
