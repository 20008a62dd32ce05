/*
 * Checks three small holders: a weak reference that can describe itself, a box that shares one
 * value, and a side table that attaches values to objects. The tests tell owning from referring by
 * dropping a shared_ptr and then looking, through the holder or a weak_ptr, whether the target is
 * gone.
 */
#include "Kx/CarrowinFoundation/Box.hpp"
#include "Kx/CarrowinFoundation/ObjectAssociation.hpp"
#include "Kx/CarrowinFoundation/Weak.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace carrowin;

namespace {

// Has a description() for Weak to use; Plain below has none, which brings out the fallback text.
struct Named {
    std::string name;
    std::string description() const { return "Named(" + name + ")"; }
};

struct Plain {};

} // namespace

TEST(WeakTest, DoesNotKeepTheObjectAliveAndDescribesBothStates) {
    auto object = std::make_shared<Named>(Named{"reader"});
    Weak<Named> holder(object);
    EXPECT_EQ(holder.value(), object);
    EXPECT_EQ(holder.description(), "<Weak: Optional(Named(reader))>");

    object.reset();
    EXPECT_EQ(holder.value(), nullptr);
    EXPECT_EQ(holder.description(), "<Weak: nil>");
}

TEST(WeakTest, CanBeReassignedAndDescribesObjectsWithoutATextForm) {
    Weak<Plain> holder;
    EXPECT_EQ(holder.description(), "<Weak: nil>");
    auto object = std::make_shared<Plain>();
    holder.setValue(object);
    EXPECT_EQ(holder.value(), object);
    // The address differs from run to run, so only the part before it is compared.
    EXPECT_TRUE(holder.description().starts_with("<Weak: Optional(Plain @0x")) << holder.description();
}

TEST(BoxTest, SharesOneValue) {
    const auto box = Box<std::string>::make("value");
    const auto other = box;
    EXPECT_EQ(other->value(), "value");
    // Equal text would also pass for two copies; equal addresses prove that there is one string.
    EXPECT_EQ(&other->value(), &box->value());
}

TEST(ObjectAssociationTest, AttachesPerObjectAndPerAssociation) {
    ObjectAssociation<std::string> first;
    ObjectAssociation<std::string> second;
    auto a = std::make_shared<Plain>();
    auto b = std::make_shared<Plain>();

    EXPECT_EQ(first.get(a), std::nullopt);
    first.set(a, "one");
    second.set(a, "two");
    EXPECT_EQ(first.get(a), "one");
    EXPECT_EQ(second.get(a), "two");
    EXPECT_EQ(first.get(b), std::nullopt);

    // Setting an absent value clears the entry in this association only; the one in second stays
    // on the same object.
    first.set(a, std::nullopt);
    EXPECT_EQ(first.get(a), std::nullopt);
    EXPECT_EQ(second.get(a), "two");
}

TEST(ObjectAssociationTest, ValuesAreReleasedWithTheirObject) {
    ObjectAssociation<int> association;
    auto value = std::make_shared<int>(5);
    std::weak_ptr<int> watch = value;
    {
        auto object = std::make_shared<Plain>();
        // Moving the value in leaves the association as its only strong owner, so watch expires as
        // soon as the association lets go.
        association.setShared(object, std::move(value));
        EXPECT_EQ(association.get(object), 5);
    }
    // Any use of an association releases the values of dead objects.
    EXPECT_EQ(association.get(std::make_shared<Plain>()), std::nullopt);
    EXPECT_TRUE(watch.expired());

    // A new object never inherits a dead object's values, whatever its address.
    auto fresh = std::make_shared<Plain>();
    EXPECT_EQ(association.get(fresh), std::nullopt);
}

TEST(ObjectAssociationTest, AssignPolicyOnlyRefersToTheValue) {
    // With this policy the local shared_ptr is what keeps the value alive. After its reset, get()
    // reads absent, not a stale 7.
    ObjectAssociation<int> association(ObjectAssociation<int>::Policy::assign);
    auto object = std::make_shared<Plain>();
    auto value = std::make_shared<int>(7);
    association.setShared(object, value);
    EXPECT_EQ(association.get(object), 7);
    value.reset();
    EXPECT_EQ(association.get(object), std::nullopt);
}
