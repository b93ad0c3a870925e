#pragma once
// Whether the device made an object the renderer may use. A refused
// creation gives null or an object that answers isValid() false, and
// neither may be bound, drawn into or kept as if it were made.

#include <memory>

namespace Plix {

template <typename Object> bool usable(const Object* object) { return object != nullptr && object->isValid(); }

template <typename Object> bool usable(const std::unique_ptr<Object>& object) { return usable(object.get()); }

// A descriptor-set record (targets/descriptor_set_record.h) whose set the
// device made.
template <typename Record> bool usableSet(const std::unique_ptr<Record>& record) {
    return record != nullptr && usable(record->descriptorSet);
}

} // namespace Plix
