#pragma once
// The process's Trash mover, handed to the engine's deletes. Copies share one callable.
#include <filesystem>
#include <functional>
#include <memory>

#include "base/result.hpp"

namespace pelloria::writer {

class Trasher {
 public:
  using Move = std::function<Result<std::filesystem::path>(const std::filesystem::path&)>;

  explicit Trasher(Move move);
  // Moves with trash::trash_item, its results and messages unchanged.
  static Trasher system();

  // Returns where the item landed, or the mover's message.
  Result<std::filesystem::path> operator()(const std::filesystem::path& path) const;

 private:
  std::shared_ptr<const Move> move_;
};

}  // namespace pelloria::writer
