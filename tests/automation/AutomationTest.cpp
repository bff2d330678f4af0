/*
 * Tests the automation layer: length-counted strings, UTF-8 conversion, calls on a wrapped object
 * through a member table, and the ini-backed registry. Thing's methods are exposed by
 * kThingMembers, whose entries give a dispatch id, name, kind, result type and typed parameters,
 * plus getter and setter thunks. The dispatch test calls through the interface's vtable with raw
 * variants and checks the converted results and error codes. The registry test writes a file in a
 * temporary directory, reloads it and queries it.
 */
#include "TempDir.h"
#include "automation/Registry.h"
#include "automation/Server.h"
#include "automation/Variant.h"

#include <gtest/gtest.h>

using namespace automation;

namespace {
struct Thing {
  std::u16string name = u"x";
  int16_t Add(int16_t a, int32_t b) { return static_cast<int16_t>(a + b); }
  bool IsLong(const std::u16string& s) { return s.size() > 3; }
  std::u16string GetName() { return name; }
  void SetName(const std::u16string& v) { name = v; }
  float Half(float f) { return f / 2; }
  // A text the object holds, handed out as it is held.
  const std::u16string& GetHeld() { return name; }
};
// Ids 1 to 5 here are the ids the dispatch test calls. The 5 passed to DispatchObject is this
// table's entry count.
const Member kThingMembers[] = {
    {{1, "Add", AUTO_MEMBER_METHOD, AUTO_VT_I2, 2, {"a", "b"}, {AUTO_VT_I2, AUTO_VT_I4}}, &CallThunk<&Thing::Add>, nullptr},
    {{2, "IsLong", AUTO_MEMBER_METHOD, AUTO_VT_BOOL, 1, {"s"}, {AUTO_VT_STR}}, &CallThunk<&Thing::IsLong>, nullptr},
    {{3, "Name", AUTO_MEMBER_PROPERTY, AUTO_VT_STR, 0, {}, {}}, &CallThunk<&Thing::GetName>, &CallThunk<&Thing::SetName>},
    {{4, "Half", AUTO_MEMBER_METHOD, AUTO_VT_R4, 1, {"f"}, {AUTO_VT_R4}}, &CallThunk<&Thing::Half>, nullptr},
    {{5, "Held", AUTO_MEMBER_PROPERTY_GET, AUTO_VT_STR, 0, {}, {}}, &CallThunk<&Thing::GetHeld>, nullptr},
};
}  // namespace

TEST(Automation, StringsAreCountedAndOwned) {
  autochar* s = autostr_alloc(u"héllo");
  EXPECT_EQ(autostr_len(s), 5u);
  EXPECT_EQ(ToU16(s), u"héllo");
  autostr_free(s);
  // The length-taking form keeps the embedded NUL, so the length is 3 rather than 1.
  autochar* withNul = autostr_alloc_len(u"a\0b", 3);
  EXPECT_EQ(autostr_len(withNul), 3u);
  autostr_free(withNul);
  EXPECT_EQ(autostr_len(nullptr), 0u);
  EXPECT_EQ(ToU16(nullptr), u"");
  Variant a = Variant::Str(u"copy me");
  Variant b = a;
  EXPECT_EQ(b.str(), u"copy me");
  // The copy holds its own string buffer, so the two pointers differ.
  EXPECT_NE(a.raw().u.str, b.raw().u.str);
}

TEST(Automation, Utf8RoundTrip) {
  const std::u16string texts[] = {u"", u"plain", u"Ünïcødé ♫", u"\U0001F3B5 note"};
  for (const auto& t : texts) EXPECT_EQ(FromUtf8(ToUtf8(t)), t);
  // A byte that is not valid UTF-8 decodes to the replacement character.
  EXPECT_EQ(FromUtf8("\xff"), u"\uFFFD");
}

TEST(Automation, DispatchConvertsArgumentsAndResults) {
  auto* obj = new DispatchObject<Thing>(std::make_unique<Thing>(), kThingMembers, 5);
  AutoDispatch* d = obj->iface();
  // Each Variant is lowered to its raw form for the call. Results are written through out->out(),
  // or nowhere when out is null, as for a property put.
  auto call = [&](int32_t id, uint16_t flags, std::vector<Variant> args, Variant* out) {
    std::vector<AutoVariant> raw;
    for (auto& a : args) raw.push_back(a.raw());
    return d->lpVtbl->invoke(d, id, flags, raw.data(), static_cast<uint32_t>(raw.size()), out ? out->out() : nullptr);
  };
  Variant r;
  // 2 + 40 = 42, returned as the declared I2 result.
  EXPECT_EQ(call(1, AUTO_INVOKE_METHOD, {Variant::I2(2), Variant::I4(40)}, &r), AUTO_S_OK);
  EXPECT_EQ(r.type(), AUTO_VT_I2);
  EXPECT_EQ(r.i2(), 42);
  // A real argument for an integer rounds half to even; out of range overflows.
  EXPECT_EQ(call(1, AUTO_INVOKE_METHOD, {Variant::R4(2.5f), Variant::I4(0)}, &r), AUTO_S_OK);
  EXPECT_EQ(r.i2(), 2);
  // 40000 is above the int16_t maximum of 32767, so converting it for parameter a fails.
  EXPECT_EQ(call(1, AUTO_INVOKE_METHOD, {Variant::I4(40000), Variant::I4(0)}, &r), AUTO_E_OVERFLOW);
  EXPECT_EQ(call(2, AUTO_INVOKE_METHOD, {Variant::Str(u"long")}, &r), AUTO_S_OK);
  EXPECT_EQ(r.type(), AUTO_VT_BOOL);
  // A true boolean is stored as -1.
  EXPECT_EQ(r.raw().u.boolVal, -1);
  // An I2 argument is not converted to the string parameter.
  EXPECT_EQ(call(2, AUTO_INVOKE_METHOD, {Variant::I2(1)}, &r), AUTO_E_TYPEMISMATCH);
  EXPECT_EQ(call(4, AUTO_INVOKE_METHOD, {Variant::I4(3)}, &r), AUTO_S_OK);
  // The integer 3 becomes 3.0f, and Half gives 1.5.
  EXPECT_FLOAT_EQ(r.r4(), 1.5f);
  EXPECT_EQ(call(3, AUTO_INVOKE_PROPERTYPUT, {Variant::Str(u"new")}, nullptr), AUTO_S_OK);
  EXPECT_EQ(call(3, AUTO_INVOKE_PROPERTYGET, {}, &r), AUTO_S_OK);
  EXPECT_EQ(r.str(), u"new");
  EXPECT_EQ(obj->target().name, u"new");
  // A held text comes out as a string of its own, which the object's later
  // changes leave alone.
  EXPECT_EQ(call(5, AUTO_INVOKE_PROPERTYGET, {}, &r), AUTO_S_OK);
  EXPECT_EQ(r.text(), u"new");
  obj->target().name = u"changed";
  EXPECT_EQ(r.str(), u"new");
  // Add declares two parameters, and one is given.
  EXPECT_EQ(call(1, AUTO_INVOKE_METHOD, {Variant::I2(1)}, &r), AUTO_E_BADPARAMCOUNT);
  EXPECT_EQ(call(99, AUTO_INVOKE_METHOD, {}, &r), AUTO_E_MEMBERNOTFOUND);
  EXPECT_EQ(d->lpVtbl->member_count(d), 5);
  const int live = LiveObjectCount().load();
  // Releasing the only reference returns 0 and destroys the object, so the live count drops by
  // one.
  EXPECT_EQ(d->lpVtbl->release(d), 0u);
  EXPECT_EQ(LiveObjectCount().load(), live - 1);
}

TEST(Automation, RegistryRoundTripAndCaseInsensitiveKeys) {
  TempDir dir;
  Registry r(dir.file("sub/reg.ini"));
  ASSERT_TRUE(r.Load());  // missing file: empty registry
  r.Set("CLSID\\{X}", "ProgID", "A.B.1");
  r.Set("ProgID\\A.B.1", "CLSID", "{X}");
  ASSERT_TRUE(r.Save());
  Registry again(dir.file("sub/reg.ini"));
  ASSERT_TRUE(again.Load());
  // Section and key lookups ignore case, so lowercase names find the values stored under mixed
  // case.
  EXPECT_EQ(again.Get("clsid\\{x}", "progid"), "A.B.1");
  again.RemoveSection("PROGID\\A.B.1");
  EXPECT_FALSE(again.HasSection("ProgID\\A.B.1"));
}
