// Flags and persons of the auto-framing service.
#include "hvx/keen_frame/shared_types.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <sstream>

namespace hvx::keen_frame {
namespace {

// Flags sit in a small in-place list searched linearly by id, which keeps the order of setting.
// Persons in pixel coordinates are compared, moved and scaled by applying the same operation to
// the body and head rectangles. Ids come from one atomic counter shared by the whole process.
bool Close(float a, float b) { return std::fabs(a - b) * 100000.0f <= std::min(std::fabs(a), std::fabs(b)); }

// The allowed gap scales with the smaller magnitude: 100 and 100.0005 match, since 0.0005 * 100000
// = 50 is at most 100. Zero matches nothing but zero, and NaN does not match even itself.
bool Close(const Rect2f& a, const Rect2f& b) {
  return Close(a.x, b.x) && Close(a.y, b.y) && Close(a.width, b.width) && Close(a.height, b.height);
}

void Scale(Rect2f& r, float f) {
  r.x *= f;
  r.y *= f;
  r.width *= f;
  r.height *= f;
}

std::atomic<std::uint64_t> next_person_id{0};

}  // namespace

void KFFlags::Set(std::uint64_t id, std::string_view name) {
  // Checking first also lets a full set accept an id it already holds without throwing.
  if (IsSet(id)) return;
  flags_.push_back({id, name});
}

void KFFlags::UnSet(std::uint64_t id) {
  auto it = std::find_if(flags_.begin(), flags_.end(), [id](const Flag& f) { return f.id == id; });
  if (it != flags_.end()) flags_.erase(it);
}

bool KFFlags::IsSet(std::uint64_t id) const {
  return std::any_of(flags_.begin(), flags_.end(), [id](const Flag& f) { return f.id == id; });
}

// Ids are unique in the list, so when this id is set, a size above 1 proves that another one is
// too.
bool KFFlags::IsSetAnyWithExclude(std::uint64_t id) const { return IsSet(id) ? flags_.size() > 1 : !flags_.empty(); }

void KFFlags::Clear() { flags_.clear(); }

KFFlags::Names KFFlags::FlagNames() const {
  Names names;
  for (const Flag& f : flags_) names.push_back(f.name);
  return names;
}

bool PixelPerson::operator==(const PixelPerson& other) const {
  return Close(person, other.person) && Close(head, other.head);
}

std::string ToString(const PixelPerson& p) {
  std::string score = "??";
  if (p.score) score = std::to_string(static_cast<long long>(std::round(*p.score * 100.0f)));
  return fmt::format("({}, head={}, {}%)", hvx::ToString(p.person), hvx::ToString(p.head), score);
}

std::ostream& operator<<(std::ostream& stream, const PixelPerson& person) { return stream << ToString(person); }

void ScaleWorld(PixelPerson& person, float factor) {
  Scale(person.person, factor);
  Scale(person.head, factor);
}

void Shift(PixelPerson& person, float dx, float dy) {
  person.person.x += dx;
  person.person.y += dy;
  person.head.x += dx;
  person.head.y += dy;
}

KFPerson::KFPerson() : id_(NextPersonId()) {}
KFPerson::KFPerson(std::uint64_t id) : id_(id) {}
KFPerson::~KFPerson() = default;

// The atomic step gives concurrent callers different values. Ids passed to the other constructor
// bypass the counter and may coincide with its values.
std::uint64_t KFPerson::NextPersonId() { return next_person_id.fetch_add(1); }

MainstreamMovementControl::~MainstreamMovementControl() = default;

}  // namespace hvx::keen_frame
