// Knowledge of one kind loaded from the active package: the installed data/ folder, then the
// overlays of set_overlay_dirs in order. Loaded at first use, shared by every run, and loaded
// again after the overlays change.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/kb/part_knowledge.h"
#include "engine/paths.h"

namespace engine::kb {

// The installed package's folder, then the overlays.
inline std::vector<std::filesystem::path> package_dirs() {
  std::vector<std::filesystem::path> dirs{DATA_DIR()};
  for (auto& d : overlay_dirs()) dirs.push_back(std::move(d));
  return dirs;
}

template <typename T>
class ActivePackage {
 public:
  // What `load(package_dirs())` gives, kept until the overlays change. A load that throws keeps
  // nothing, so the next call tries again and reports the same fault.
  template <typename Load>
  std::shared_ptr<const T> get(const Load& load) {
    const std::uint64_t now = knowledge_generation();
    std::lock_guard lock(mutex_);
    if (!value_ || generation_ != now) {
      value_ = std::make_shared<const T>(load(package_dirs()));
      generation_ = now;
    }
    return value_;
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<const T> value_;
  std::uint64_t generation_ = 0;
};

}  // namespace engine::kb
