// Small value types of the auto-framing service: named flags, a person in pixel coordinates, a
// person with an id and properties, and the mainstream movement interface.
#pragma once

#include <any>
#include <atomic>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hvx/core/export.hpp"
#include "hvx/core/utility.hpp"
#include "hvx/cv/geometry.hpp"

namespace hvx::keen_frame {

// At most 32 flags held in place, in the order they were set. Names are not owned: the users'
// constants that outlive the set.
class HVX_API KFFlags {
 public:
  static constexpr std::size_t Capacity = 32;
  using Names = LocalVector<std::string_view, Capacity>;

  // Adds the flag unless its id is set already (the first name stays). A 33rd flag throws
  // boost::container::bad_alloc and changes nothing.
  void Set(std::uint64_t id, std::string_view name);
  void UnSet(std::uint64_t id);
  bool IsSet(std::uint64_t id) const;
  // Whether any flag other than this one is set.
  bool IsSetAnyWithExclude(std::uint64_t id) const;
  void Clear();
  Names FlagNames() const;
  std::size_t size() const { return flags_.size(); }

 private:
  struct Flag {
    std::uint64_t id;
    std::string_view name;
  };
  LocalVector<Flag, Capacity> flags_;
};

struct HVX_API PixelPerson {
  Rect2f person;
  // Carried along with the person; the operations here neither read nor write it.
  std::uint8_t extra[16] = {};
  Rect2f head;
  // A fraction, shown as a percentage.
  std::optional<float> score;

  // Every coordinate of both rectangles equal within a relative tolerance of 1e-5.
  bool operator==(const PixelPerson& other) const;
  bool operator!=(const PixelPerson& other) const { return !(*this == other); }
};

// "(<person>, head=<head>, <score>%)", the score rounded to a whole percentage or "??".
HVX_API std::ostream& operator<<(std::ostream& stream, const PixelPerson& person);
HVX_API std::string ToString(const PixelPerson& person);
HVX_API void ScaleWorld(PixelPerson& person, float factor);
HVX_API void Shift(PixelPerson& person, float dx, float dy);

// Values of any type attached to an object under text keys, destroyed with it in the order
// they were attached.
template <typename Owner>
class PropertyContainerBase {
 public:
  template <typename T>
  void SetProperty(std::string key, T value) {
    for (auto& [k, v] : properties_) {
      if (k == key) {
        v = std::move(value);
        return;
      }
    }
    properties_.emplace_back(std::move(key), std::any(std::move(value)));
  }
  template <typename T>
  const T* FindProperty(std::string_view key) const {
    for (const auto& [k, v] : properties_) {
      if (k == key) return std::any_cast<T>(&v);
    }
    return nullptr;
  }

 protected:
  ~PropertyContainerBase() {
    for (auto& property : properties_) property.second.reset();
  }

 private:
  std::vector<std::pair<std::string, std::any>> properties_;
};

class HVX_API KFPerson : public PropertyContainerBase<KFPerson> {
 public:
  // An id from NextPersonId.
  KFPerson();
  explicit KFPerson(std::uint64_t id);
  virtual ~KFPerson();

  std::uint64_t id() const { return id_; }
  // The process-wide counter's value, then incremented; 0 first.
  static std::uint64_t NextPersonId();

 private:
  std::uint64_t id_;
};

// Implemented by the movement controls of the service's users; none in this system.
class HVX_API MainstreamMovementControl {
 public:
  virtual ~MainstreamMovementControl();
};

}  // namespace hvx::keen_frame
