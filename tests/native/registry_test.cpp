/*
 * Tests ThingFactory, a singleton registry per product and argument type. Each
 * ConcreteThingBuilder, when constructed, registers a product type under an identifier and a list
 * of tags. createFor looks a builder up by tag, create looks one up by identifier, getTags lists
 * the tags, and getURIFor maps a tag to its identifier. Each argument type gets its own registry,
 * so the ArgA builders fill one registry before the tests run, the ArgB test registers during its
 * run, and ArgC stays empty.
 */
#include "native/ThingFactory.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using kestrum::ConcreteThingBuilder;
using kestrum::ThingFactory;

// A small family of products, each remembering the argument it was built
// from. Each test uses its own argument type, hence its own registry.
struct Product {
    virtual ~Product() = default;
    virtual std::string kind() const = 0;
    // Set by each constructor from the argument's text, so a test can see which argument reached
    // it.
    std::string argument;
};

template <typename Arg>
struct Plain : Product {
    explicit Plain(Arg a) { argument = a.text; }
    std::string kind() const override { return "plain"; }
};

template <typename Arg>
struct Fancy : Product {
    explicit Fancy(Arg a) { argument = a.text; }
    std::string kind() const override { return "fancy"; }
};

template <typename Arg>
struct Failing : Product {
    // The constructor throws so a test can check that the factory passes the exception on.
    explicit Failing(Arg a) { throw kestrum::FileNotFound(a.text); }
    std::string kind() const override { return "failing"; }
};

struct ArgA {
    std::string text;
};
struct ArgB {
    std::string text;
};
struct ArgC {
    std::string text;
};

// Registration order matters: the first registration of a tag wins.
ConcreteThingBuilder<Plain<ArgA>, Product, ArgA> plainA("urn:plain", {"wav"});
// Namespace-scope objects in one file are built in order of definition, so plainA takes "wav"
// before fancyA does.
ConcreteThingBuilder<Fancy<ArgA>, Product, ArgA> fancyA("urn:fancy", {"aiff", "wav", "mp3", "aif"});
ConcreteThingBuilder<Failing<ArgA>, Product, ArgA> failingA("urn:failing", {"bad"});

TEST(ThingFactory, FirstRegistrationOfATagWins) {
    auto &f = ThingFactory<Product, ArgA>::getInstance();
    auto p = f.createFor("wav", ArgA{"/tmp/a.wav"});
    EXPECT_EQ(p->kind(), "plain");
    EXPECT_EQ(p->argument, "/tmp/a.wav");
    EXPECT_EQ(f.createFor("mp3", ArgA{"x"})->kind(), "fancy");
    EXPECT_EQ(f.getURIFor("wav"), "urn:plain");
}

TEST(ThingFactory, TagsAreListedOnceInByteOrder) {
    // The tags of all three builders, sorted, with "wav" listed once.
    const std::vector<std::string> expected = {"aif", "aiff", "bad", "mp3", "wav"};
    auto &f = ThingFactory<Product, ArgA>::getInstance();
    EXPECT_EQ(f.getTags(), expected);
}

TEST(ThingFactory, UnknownTagsAndIdentifiersThrow) {
    auto &f = ThingFactory<Product, ArgA>::getInstance();
    // No case folding inside the registry.
    try {
        f.createFor("WAV", ArgA{"a.WAV"});
        ADD_FAILURE() << "nothing thrown";
    } catch (const kestrum::UnknownTagException &e) {
        EXPECT_STREQ(e.what(), "Unknown tag: WAV");
    }
    try {
        f.create("urn:none", ArgA{"x"});
        ADD_FAILURE() << "nothing thrown";
    } catch (const kestrum::UnknownThingException &e) {
        EXPECT_STREQ(e.what(), "Unknown thing: urn:none");
    }
}

TEST(ThingFactory, ConstructorFailurePassesThroughUnchanged) {
    auto &f = ThingFactory<Product, ArgA>::getInstance();
    EXPECT_THROW(f.createFor("bad", ArgA{"/nonexistent"}), kestrum::FileNotFound);
}

TEST(ThingFactory, ReRegisteringAnIdentifierReplacesItsBuilder) {
    // A function-local static is constructed when control first reaches it, so the second
    // registration falls between the two lookups.
    static ConcreteThingBuilder<Plain<ArgB>, Product, ArgB> first("urn:x", {"one"});
    auto &f = ThingFactory<Product, ArgB>::getInstance();
    EXPECT_EQ(f.createFor("one", ArgB{""})->kind(), "plain");
    static ConcreteThingBuilder<Fancy<ArgB>, Product, ArgB> second("urn:x", {"two"});
    // The tag "one" still points to "urn:x", whose builder is now Fancy.
    EXPECT_EQ(f.createFor("one", ArgB{""})->kind(), "fancy");
    EXPECT_EQ(f.createFor("two", ArgB{""})->kind(), "fancy");
}

TEST(ThingFactory, EmptyRegistryKnowsNoTags) {
    // No builder uses ArgC.
    auto &f = ThingFactory<Product, ArgC>::getInstance();
    EXPECT_TRUE(f.getTags().empty());
    EXPECT_THROW(f.getURIFor("wav"), kestrum::UnknownTagException);
}

}  // namespace
