/*
 * Implements the key-path and record helpers declared with it. set_path walks the path, creating
 * empty records for missing steps, and with_path runs it on a copy; at_path walks the same way but
 * never creates anything. leaves recurses depth first with one shared path vector and serves
 * for_each_leaf and expand_dict. merge_deep folds each input into one output through merge_into,
 * which uses has_leaf and first_leaf only to decide whether a record counts and to name the path
 * of a clash. FlattenView's iterator keeps a stack of list ranges that settle moves on.
 */
#include "orvlib/utils/records.hpp"

#include "orvlib/core/text.hpp"

namespace orv {

namespace {

// The path as a list of quoted keys, for error messages.
std::string path_text(std::span<const std::string> keys) {
  // Each key is rendered by quote and joined with ", ", so two keys come out as [k1, k2] with both
  // keys quoted.
  std::string out = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i) out += ", ";
    out += quote(keys[i]);
  }
  out += ']';
  return out;
}

// `step` is the index of the key whose value is not a record, so keys.first(step + 1) names the
// prefix up to and including it; for keys a, b, c failing at step 0, the message names the whole
// path and then [a].
[[noreturn]] void raise_not_record(std::span<const std::string> keys, std::size_t step,
                                   const Value& found) {
  raise<OrvTypeError>("cannot set key path {}: the value at {} is of kind {}, not a record",
                      path_text(keys), path_text(keys.first(step + 1)), found.kind_name());
}

void leaves(const Record& record, KeyPath& path,
            const std::function<void(std::span<const std::string>, const Value&)>& fn) {
  for (const auto& [key, value] : record) {
    // The same vector grows and shrinks around each key, so fn sees the full path from the root;
    // fn gets only a span over it, so a caller that keeps the path must copy it.
    path.push_back(key);
    if (const Record* sub = value.if_record())
      leaves(*sub, path, fn);
    else
      fn(path, value);
    path.pop_back();
  }
}

// Appends the keys down to the first leaf; false (path unchanged) when there
// is none.
bool first_leaf(const Record& record, KeyPath& path) {
  for (const auto& [key, value] : record) {
    // The key is pushed before the test: a non-record value ends the descent, and a record with no
    // leaf pops its key again and the next key is tried.
    path.push_back(key);
    const Record* sub = value.if_record();
    if (!sub || first_leaf(*sub, path)) return true;
    path.pop_back();
  }
  return false;
}

// The same test as first_leaf, without building a path; an empty record, or one holding only empty
// records, has no leaf.
bool has_leaf(const Record& record) noexcept {
  for (const auto& item : record) {
    const Record* sub = item.second.if_record();
    if (!sub || has_leaf(*sub)) return true;
  }
  return false;
}

// Sets every leaf of `in` on `out` in key order, as with_path would one by
// one, without copying `out` for each leaf. `path` holds the keys above `in`
// and serves only the error message.
void merge_into(Record& out, const Record& in, KeyPath& path) {
  for (const auto& [key, value] : in) {
    const Record* sub = value.if_record();
    if (!sub) {
      // A non-record value always overwrites, even a record already there, which is how a later
      // leaf replaces a whole record.
      out.set(key, value);
      continue;
    }
    // A record without leaves sets nothing, so it neither creates its key nor
    // clashes with a non-record already there.
    Value* slot = out.find(key);
    // A missing key or a non-record value must become a record before merging into it, but only
    // when the incoming record really sets something.
    if (!slot || !slot->is_record()) {
      if (!has_leaf(*sub)) continue;
      if (slot) {
        // The path is extended down to the first leaf so the message names a full leaf path, as
        // with_path would; step marks the key that clashed. For out {"a": 1} and in {"a": {"b":
        // 2}}, the path is [a, b] and step 0 names [a].
        path.push_back(key);
        const std::size_t step = path.size() - 1;
        first_leaf(*sub, path);
        raise_not_record(path, step, *slot);
      }
      // New keys are appended at the end, so keys keep the place of their first appearance across
      // all inputs.
      slot = &out.append(key, Record());
    }
    // Popped after the recursion so siblings see the right prefix; on a throw the path is left
    // longer, but it only feeds messages.
    path.push_back(key);
    merge_into(slot->as_record(), *sub, path);
    path.pop_back();
  }
}

}  // namespace

void set_path(Record& record, std::span<const std::string> keys, Value value) {
  // An empty path is refused before anything changes.
  if (keys.empty()) raise<OrvValueError>("cannot set a value at an empty key path");
  Record* current = &record;
  // Stops one key before the last: every intermediate step must be a record, while the last key is
  // set directly, replacing whatever was there. Records created before a clash stay in `record`.
  for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
    Value* step = current->find(keys[i]);
    if (!step)
      step = &current->append(keys[i], Record());
    else if (!step->is_record())
      raise_not_record(keys, i, *step);
    current = &step->as_record();
  }
  current->set(keys.back(), std::move(value));
}

Record with_path(const Record& record, std::span<const std::string> keys, Value value) {
  // The copy takes the change, so a throw leaves the caller's record untouched.
  Record copy = record;
  set_path(copy, keys, std::move(value));
  return copy;
}

Record with_path(const Record& record, std::initializer_list<std::string> keys, Value value) {
  return with_path(record, std::span<const std::string>(keys.begin(), keys.size()),
                   std::move(value));
}

const Value& at_path(std::span<const std::string> keys, const Record& record) {
  if (keys.empty()) raise<OrvValueError>("cannot look up an empty key path");
  const Record* current = &record;
  // No loop condition: the last key always returns; keys is non-empty here, so keys[0] exists.
  for (std::size_t i = 0;; ++i) {
    const Value* step = current->find(keys[i]);
    if (!step) return kNone;
    if (i + 1 == keys.size()) return *step;
    current = step->if_record();
    // A non-record in the middle of the path yields none, where set_path would raise.
    if (!current) return kNone;
  }
}

const Value& at_path(std::initializer_list<std::string> keys, const Record& record) {
  return at_path(std::span<const std::string>(keys.begin(), keys.size()), record);
}

void for_each_leaf(const Record& record,
                   const std::function<void(std::span<const std::string>, const Value&)>& fn) {
  KeyPath path;
  leaves(record, path, fn);
}

std::vector<std::pair<KeyPath, Value>> expand_dict(const Record& record) {
  std::vector<std::pair<KeyPath, Value>> out;
  for_each_leaf(record, [&out](std::span<const std::string> path, const Value& value) {
    // The span is only valid during the call, so the path is copied into its own KeyPath.
    out.emplace_back(KeyPath(path.begin(), path.end()), value);
  });
  return out;
}

Record merge_deep(std::span<const Record> records) {
  Record out;
  KeyPath path;
  // One output and one path for all inputs: each input's leaves land on what earlier inputs built,
  // so later ones win leaf by leaf.
  for (const Record& record : records) merge_into(out, record, path);
  return out;
}

Record merge_deep(std::initializer_list<Record> records) {
  return merge_deep(std::span<const Record>(records.begin(), records.size()));
}

const Record* find_by(const List& records, std::string_view key, const Value& value) {
  for (const Value& item : records) {
    const Record* record = item.if_record();
    // Each item up to the match is checked; items after it are never looked at, so a bad item
    // there raises nothing.
    if (!record) raise<OrvTypeError>("find_by: item of kind {} is not a record", item.kind_name());
    const Value* found = record->find(key);
    if (!found) raise<OrvKeyError>("find_by: record without key {}", quote(key));
    if (*found == value) return record;
  }
  return nullptr;
}

const Record* find_by(std::span<const Record> records, std::string_view key, const Value& value) {
  for (const Record& record : records) {
    const Value* found = record.find(key);
    if (!found) raise<OrvKeyError>("find_by: record without key {}", quote(key));
    if (*found == value) return &record;
  }
  return nullptr;
}

// Example [[1, [2]], 3]: the top points at [1, [2]], so its slot moves past it and its range is
// pushed; 1 is not a list and is produced. The next ++ reaches [2], which is pushed, and 2 is
// produced. Then finished ranges pop until the outer slot points at 3. Advancing past a list
// before pushing its range lets the walk resume after it, and an empty list is pushed then popped
// at once. An empty stack equals the sentinel.
void FlattenView::iterator::settle() {
  while (!stack_.empty()) {
    auto& [next, last] = stack_.back();
    if (next == last) {
      stack_.pop_back();
      continue;
    }
    const List* inner = next->if_list();
    if (!inner) return;
    ++next;
    stack_.emplace_back(inner->data(), inner->data() + inner->size());
  }
}

}  // namespace orv
