#include "base/values/var.h"

#include <gtest/gtest.h>

#include "base/messages/fatal.h"

namespace kestrune {
namespace {

// A handle that counts what VAR asks of it: shared (the same handle for a copy) or deep.
struct CountingHandle : VarHandle {
  explicit CountingHandle(bool deep) : deep(deep) {}
  std::shared_ptr<VarHandle> copy(const std::shared_ptr<VarHandle>& self) const override {
    ++copies;
    return deep ? std::make_shared<CountingHandle>(true) : self;
  }
  void release() override { ++releases; }
  bool deep;
  mutable int copies = 0;
  int releases = 0;
};

TEST(Var, AStringCopyKeepsItsCacheAtTheSameOffset) {
  VAR source = VAR::of_string(
      "aaaaaaaaa\xFE"
      "b");
  source.field_cache() = FieldCache{2, 10};
  source.remove_position() = 3;
  source.set_reuse(true);
  const VAR copy(source);
  EXPECT_EQ(copy.string(), source.string());
  EXPECT_NE(copy.string().data(), source.string().data());
  EXPECT_EQ(copy.field_cache().field, 2);
  EXPECT_EQ(copy.field_cache().start, 10u);
  EXPECT_FALSE(copy.reuse());  // a copy clears the reuse flag
  EXPECT_TRUE(copy.assigned_mark());
}

TEST(Var, StoresReleaseTheOldValueAndClearTheCache) {
  auto handle = std::make_shared<CountingHandle>(false);
  VAR v;
  v.store_handle(VarType::file, handle);
  v.store_string("abc");
  EXPECT_EQ(handle->releases, 1);
  v.field_cache() = FieldCache{1, 0};
  v.set_reuse(true);
  v.store_string(v.string().substr(1));  // from a view of its own string
  EXPECT_EQ(v.string(), "bc");
  EXPECT_EQ(v.field_cache().field, 0);
  EXPECT_FALSE(v.reuse());
  v.store_number(2.5);
  EXPECT_EQ(v.type(), VarType::number);
  EXPECT_TRUE(v.string().empty());
}

TEST(Var, AssigningOverAValueGivesExactlyTheSourcesValue) {
  VAR source = VAR::of_string(
      "a\xFE"
      "b");
  source.field_cache() = FieldCache{2, 2};
  source.remove_position() = 1;
  source.set_reuse(true);

  // Over a longer string, whose room the copy reuses.
  VAR target = VAR::of_string(std::string(100, 'x'));
  target.remove_position() = 50;
  target.set_reuse(true);
  const char* room = target.string().data();
  target = source;
  EXPECT_EQ(target.string(), source.string());
  EXPECT_EQ(target.string().data(), room);
  EXPECT_EQ(target.field_cache().field, 2);
  EXPECT_EQ(target.remove_position(), 1u);
  EXPECT_FALSE(target.reuse());

  // A number over the string: nothing of the string stays.
  target = VAR::of_number(2.5);
  EXPECT_EQ(target.type(), VarType::number);
  EXPECT_EQ(target.number(), 2.5);
  EXPECT_TRUE(target.string().empty());
  EXPECT_EQ(target.field_cache().field, 0);
  EXPECT_EQ(target.remove_position(), 0u);

  // An unassigned value over an assigned one.
  target = VAR();
  EXPECT_EQ(target.type(), VarType::unassigned);
  EXPECT_FALSE(target.assigned_mark());

  // A string over a handle: the handle is let go.
  auto handle = std::make_shared<CountingHandle>(false);
  target.store_handle(VarType::file, handle);
  target = source;
  EXPECT_EQ(handle->releases, 1);
  EXPECT_EQ(target.handle(), nullptr);
  EXPECT_EQ(target.string(), source.string());
}

TEST(Var, HandlesAreSharedOrCopiedAsTheirKindSays) {
  auto shared = std::make_shared<CountingHandle>(false);
  {
    VAR a;
    a.store_handle(VarType::dom_handle, shared);
    VAR b(a);
    VAR c;
    c = b;
    EXPECT_EQ(shared->copies, 2);  // one reference for each copy
    EXPECT_EQ(b.handle(), a.handle());
  }
  EXPECT_EQ(shared->releases, 3);

  auto deep = std::make_shared<CountingHandle>(true);
  VAR list;
  list.store_handle(VarType::select, deep);
  const VAR copy(list);
  EXPECT_NE(copy.handle(), list.handle());
  EXPECT_EQ(copy.type(), VarType::select);
}

TEST(Var, ASocketClosedThroughAVariableIsNotReleasedAgain) {
  auto socket = std::make_shared<CountingHandle>(false);
  VAR a;
  a.store_handle(VarType::socket, socket);
  a.set_handle_closed();
  {
    const VAR b(a);
    EXPECT_TRUE(b.handle_closed());
    EXPECT_EQ(socket->copies, 0);
  }
  a.release();
  EXPECT_EQ(socket->releases, 0);
  VAR open;
  open.store_handle(VarType::socket, socket);
  { const VAR b(open); }
  EXPECT_EQ(socket->copies, 1);
  EXPECT_EQ(socket->releases, 1);
}

TEST(Var, ArraysAndExternalRoutinesCannotBeCopied) {
  VAR array;
  array.store_array(2, 3);
  EXPECT_EQ(array.array()->elements.size(), 7u);
  EXPECT_TRUE(array.array()->elements[6].is_array_element());
  EXPECT_THROW(VAR{array}, FatalUnwind);
  VAR routine;
  routine.store_handle(VarType::gci, std::make_shared<CountingHandle>(false));
  EXPECT_THROW(VAR{routine}, FatalUnwind);
}

TEST(Var, ReleasingAnArrayReleasesEveryElement) {
  auto handle = std::make_shared<CountingHandle>(false);
  VAR array;
  array.store_array(2, 3);
  for (VAR& element : array.array()->elements) element.store_handle(VarType::http, handle);
  array.release();
  EXPECT_EQ(handle->releases, 7);
  EXPECT_EQ(array.type(), VarType::unassigned);
}

TEST(Var, AnUnassignedArrayElementStaysMarkedThroughCopies) {
  VAR array;
  array.store_array(1, 1);
  VAR target;
  target = array.array()->elements[1];
  EXPECT_TRUE(target.is_array_element());
  EXPECT_EQ(target.type(), VarType::unassigned);
}

}  // namespace
}  // namespace kestrune
