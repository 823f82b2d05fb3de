/*
 * Checks option lists, which are chains of key and value entries linked through next, with the
 * newest entry at the head. OptionLists builds chains in its own arena and prints them; the tests
 * look keys up through the assoc accessors and compare values or text. Lookup starts at the head,
 * so later entries hide earlier ones, and merge joins two chains without copying the earlier one.
 * Chains turned into the reference-counted form by toShared must give the same answers.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string_view>

#include "runtime/arena.h"
#include "runtime/assoc.h"
#include "runtime/assoc_mats.h"
#include "sheet/sheet.h"
#include "values/value_layouts.h"

namespace {

// Builds option lists in an arena the way brace literals do: each new entry goes in front.
struct OptionLists {
  Arena a;
  Sheet sheet;

  BoxedPtr F(float x)
  {
    float *p = a.mk<float>(x);
    return BoxedPtr{typeF, p};
  }
  BoxedPtr str(std::string_view s)
  {
    // The StrView holds just a pointer and a length, so the characters go into the arena first and
    // do not depend on the caller's buffer.
    std::string_view copy = a.strdupview(s);
    auto *p = a.mk<StrView>(StrView{copy.data(), copy.size()});
    return BoxedPtr{typeString, p};
  }
  BoxedPtr vec(std::initializer_list<float> xs)
  {
    VecMap v = a.mkVec(uint32_t(xs.size()));
    int i = 0;
    for (float x : xs) v(i++) = x;
    return BoxedPtr{typeVec(uint32_t(xs.size())), v.data()};
  }
  BoxedPtr nested(Assoc *l)
  {
    Assoc **p = a.mk<Assoc *>(l);
    return BoxedPtr{typeAssoc, p};
  }
  // {k1=v1, k2=v2, ...} in writing order.
  Assoc *list(std::initializer_list<std::pair<std::string_view, BoxedPtr>> entries)
  {
    Assoc *l = nullptr;
    // Starts from null and puts each entry in front, so {a=1, b=2} ends with b at the head; no
    // entries at all give null.
    for (auto const &[k, v] : entries) l = a.mkAssoc(l, k, v);
    return l;
  }
  std::string text(Assoc *l)
  {
    std::ostringstream os;
    os << withSheet(l, static_cast<Sheet const *>(&sheet));
    return os.str();
  }
};

} // namespace

TEST(Assoc, MergeAndLookup)
{
  OptionLists t;
  Assoc *earlier = t.list({{"a", t.F(1)}, {"b", t.F(2)}});
  Assoc *later = t.list({{"b", t.F(3)}});
  EXPECT_EQ(merge(&t.a, nullptr, later), later);
  EXPECT_EQ(merge(&t.a, earlier, nullptr), earlier);
  EXPECT_EQ(merge(&t.a, nullptr, nullptr), nullptr);

  // The later list hangs under an empty key in one new head entry whose next is the earlier list.
  // Looking up b enters the joined list first and finds 3 before reaching b=2, while a falls
  // through to the earlier list and gives 1.
  Assoc *m = merge(&t.a, earlier, later);
  EXPECT_EQ(m->next, earlier);
  EXPECT_TRUE(m->key.empty());
  EXPECT_EQ(assoc_F(m, "b", 0), 3.0f);
  EXPECT_EQ(assoc_F(m, "a", 0), 1.0f);
  EXPECT_EQ(assoc(m, "zz"), nullptr);
  EXPECT_EQ(t.text(m), "{&{b=3}, b=2, a=1}");
  EXPECT_EQ(t.text(nullptr), "{}");

  Assoc *m3 = merge(&t.a, merge(&t.a, t.list({{"a", t.F(1)}}), t.list({{"a", t.F(2)}})), t.list({{"a", t.F(3)}}));
  EXPECT_EQ(assoc_F(m3, "a", 0), 3.0f);

  // Repeated keys: the one written last wins.
  EXPECT_EQ(assoc_F(t.list({{"k", t.F(1)}, {"k", t.F(5)}}), "k", 0), 5.0f);
}

TEST(Assoc, NestedListsAreNotJoins)
{
  OptionLists t;
  Assoc *style = t.list({{"width", t.F(2)}});
  Assoc *outer = t.list({{"color", t.str("red")}, {"style", t.nested(style)}});
  EXPECT_EQ(assoc_assoc(outer, "style"), style);
  // Lookup goes down into a list under the empty key but not into one under a real key, so width
  // is reached by asking for style first.
  EXPECT_EQ(assoc(outer, "width"), nullptr);
  EXPECT_EQ(assoc_F(assoc_assoc(outer, "style"), "width", 0), 2.0f);
  EXPECT_EQ(assoc_assoc(outer, "color"), nullptr);
  // A list under a key prints with its key; only joins print as "&".
  EXPECT_EQ(t.text(outer), "{style={width=2}, color=\"red\"}");
  EXPECT_EQ(t.text(t.list({{"", t.nested(nullptr)}})), "{&{}}");
}

TEST(Assoc, TypedAccessorsAndDefaults)
{
  OptionLists t;
  Assoc *l = t.list({{"i1", t.F(2.7f)}, {"i2", t.F(-0.5f)}, {"half", t.F(0.5f)}, {"low", t.F(0.49f)},
                     {"r", t.F(2)}, {"v2", t.vec({1, 2})}, {"v3", t.vec({1, 2, 3})}, {"v4", t.vec({1, 2, 3, 4})},
                     {"name", t.str("bob")}, {"nan", t.F(NAN)}, {"huge", t.F(1e20f)}});
  // Integers round down, not toward zero: 2.7 gives 2 and -0.5 gives -1. NaN yields the default 7,
  // and 1e20 is clamped to INT_MAX.
  EXPECT_EQ(assoc_int(l, "i1", 0), 2);
  EXPECT_EQ(assoc_int(l, "i2", 0), -1);
  EXPECT_EQ(assoc_int(l, "nan", 7), 7);
  EXPECT_EQ(assoc_int(l, "huge", 0), INT_MAX);
  // A number counts as true from 0.5 upward. The defaults for half and low are the opposite of the
  // expected results, so a fallback would be noticed.
  EXPECT_EQ(assoc_bool(l, "half", false), true);
  EXPECT_EQ(assoc_bool(l, "low", true), false);
  EXPECT_EQ(assoc_bool(l, "name", true), true);
  // A single number r means the range from -r to r, so 2 gives (-2, 2). A vec2 gives its two
  // components, and a vec3 gives no range.
  EXPECT_EQ(assoc_range(l, "r"), std::make_pair(-2.0f, 2.0f));
  EXPECT_EQ(assoc_range(l, "v2"), std::make_pair(1.0f, 2.0f));
  EXPECT_FALSE(assoc_range(l, "v3"));
  EXPECT_EQ(*assoc_vec2(l, "v2"), Eigen::Vector2f(1, 2));
  EXPECT_FALSE(assoc_vec2(l, "v3"));
  EXPECT_FALSE(assoc_vec2(l, "r"));
  EXPECT_EQ(*assoc_vec4(l, "v4"), Eigen::Vector4f(1, 2, 3, 4));
  EXPECT_EQ(*assoc_rgba(l, "v4"), Eigen::Vector4f(1, 2, 3, 4));
  EXPECT_FALSE(assoc_vec4(l, "v3"));
  EXPECT_FALSE(assoc_mat4(l, "v4"));
  EXPECT_FALSE(assoc_F(l, "name"));
  EXPECT_EQ(assoc_F(l, "name", 9.0f), 9.0f);
  EXPECT_EQ(assoc_F(l, "missing", -1.0f), -1.0f);
  EXPECT_EQ(assoc_string_view(l, "name", "x"), "bob");
  EXPECT_EQ(assoc_string_view(l, "i1", "x"), "x");
  EXPECT_FALSE(assoc_string_view(l, "missing"));
  EXPECT_FALSE(assoc_smat(l, "name"));

  std::string_view texts[2] = {"p", "q"};
  Eigen::Matrix4f m4 = Eigen::Matrix4f::Identity() * 2;
  MatMap mm = t.a.mkMat(m4);
  Assoc *l2 = t.list({{"s", BoxedPtr{typeSVec(2), texts}}, {"m", BoxedPtr{typeMat4, mm.data()}}});
  auto sm = assoc_smat(l2, "s");
  ASSERT_TRUE(sm);
  EXPECT_EQ(sm->rows, 2u);
  EXPECT_EQ((*sm)(1, 0), "q");
  EXPECT_EQ(*assoc_mat4(l2, "m"), m4);
}

TEST(Assoc, EntriesPackAtEightBytes)
{
  Arena a;
  // alloc takes the alignment first and the size second.
  a.alloc(8, 8);
  a.alloc(1, 4);  // 4 bytes past an 8-byte boundary
  uintptr_t cur = reinterpret_cast<uintptr_t>(a.cur);
  ASSERT_EQ(cur % 8, 4u);
  Assoc *e1 = a.mkAssoc(nullptr, "a", BoxedPtr{});
  Assoc *e2 = a.mkAssoc(e1, "b", BoxedPtr{});
  // Four bytes of padding reach a multiple of 8, and the next entry follows 40 bytes later. Both
  // addresses cannot be multiples of 16, so a 16-byte alignment would fail here.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(e1), cur + 4);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(e2), cur + 4 + 40);
  EXPECT_EQ(e2->next, e1);
}

TEST(Assoc, SharedFormMatchesArenaForm)
{
  OptionLists t;
  Assoc *inner = t.list({{"w", t.F(4)}});
  Assoc *earlier = t.list({{"a", t.F(1)}, {"b", t.F(2.6f)}, {"host", t.str("robot1")}});
  Assoc *l = merge(&t.a, earlier, t.list({{"b", t.F(3)}, {"style", t.nested(inner)}}));

  std::shared_ptr<AssocValue> s = toShared(t.list({{"x", t.F(1)}, {"y", t.F(2)}, {"z", t.F(3)}}));
  ASSERT_TRUE(s && s->next && s->next->next);
  EXPECT_EQ(s->key, "z");
  EXPECT_EQ(s->next->key, "y");
  EXPECT_EQ(s->next->next->key, "x");
  EXPECT_EQ(s->next->next->next, nullptr);
  EXPECT_EQ(toShared(nullptr), nullptr);

  std::shared_ptr<AssocValue> sl = toShared(l);
  for (char const *k : {"a", "b", "host", "w", "style", "missing"}) {
    EXPECT_EQ(assoc_F(sl, k, -9), assoc_F(l, k, -9)) << k;
    EXPECT_EQ(assoc_int(sl, k, -9), assoc_int(l, k, -9)) << k;
    EXPECT_EQ(assoc_bool(sl, k, false), assoc_bool(l, k, false)) << k;
    EXPECT_EQ(assoc_string_view(sl, k, "-"), assoc_string_view(l, k, "-")) << k;
    EXPECT_EQ(assoc(sl, k) == nullptr, assoc(l, k) == nullptr) << k;
  }
  // The shared texts are the entries' own.
  std::string_view host = assoc_string_view(sl, "host", "");
  EXPECT_EQ(host, "robot1");
  EXPECT_NE(host.data(), assoc_string_view(l, "host", "").data());
  EXPECT_EQ(assoc_F(assoc_assoc(sl, "style"), "w", 0), 4.0f);
  EXPECT_EQ(assoc_assoc(sl, "host"), nullptr);

  // Shared entries made directly.
  std::string_view texts[1] = {"t"};
  Eigen::Matrix4f m4 = Eigen::Matrix4f::Identity();
  auto d = mkAssoc(nullptr, "m", BoxedPtr{typeMat4, m4.data()});
  d = mkAssoc(d, "s", BoxedPtr{typeSVec(1), texts});
  EXPECT_EQ(*assoc_mat4(d, "m"), m4);
  EXPECT_FALSE(assoc_mat4(d, "s"));
  EXPECT_EQ((*assoc_smat(d, "s"))(0, 0), "t");
}

TEST(Assoc, LongListsConvert)
{
  OptionLists t;
  Assoc *l = nullptr;
  // At this length, a conversion or release that recursed once per entry could exhaust the stack.
  for (int i = 0; i < 100000; i++) l = t.a.mkAssoc(l, "k", t.F(float(i)));
  std::shared_ptr<AssocValue> s = toShared(l);
  EXPECT_EQ(assoc_F(s, "k", -1), 99999.0f);
  // A shared tail outlives the head's release.
  std::shared_ptr<AssocValue> tail = s->next->next;
  s.reset();
  EXPECT_EQ(assoc_F(tail, "k", -1), 99997.0f);
  // Releasing the head drops entries 99999 and 99998, which leaves tail as the sole owner of 99997
  // and the chain behind it.
  EXPECT_EQ(tail.use_count(), 1);
}
