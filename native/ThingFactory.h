// A process-wide registry of builders, by identifier and by tag (a file
// extension in lower case, without the dot). Each implementation announces
// itself through a static ConcreteThingBuilder; a factory asks the registry for
// the implementation registered for a tag and receives a newly built object.
#pragma once

#include "native/NativeExceptions.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kestrum {

template <typename Base, typename Argument>
class AbstractThingBuilder {
public:
    virtual ~AbstractThingBuilder() = default;
    virtual std::unique_ptr<Base> build(Argument argument) = 0;
};

template <typename Base, typename Argument>
class ThingFactory {
public:
    using Builder = AbstractThingBuilder<Base, Argument>;

    // The one registry of this family, created on first use, so that builders
    // in any source file may register during static initialisation.
    static ThingFactory &getInstance() {
        static ThingFactory instance;
        return instance;
    }

    // The builder replaces any earlier one of the same identifier. A tag keeps
    // the identifier it was first registered with; later registrations of the
    // same tag are ignored.
    void registerBuilder(const std::string &identifier, Builder *builder, const std::vector<std::string> &tags) {
        m_builders[identifier] = builder;
        for (const std::string &tag : tags) {
            m_tagIdentifiers.emplace(tag, identifier);
        }
    }

    // Throws UnknownThingException for an identifier that is not registered;
    // whatever the implementation's constructor throws passes through.
    std::unique_ptr<Base> create(const std::string &identifier, Argument argument) const {
        auto i = m_builders.find(identifier);
        if (i == m_builders.end()) throw UnknownThingException(identifier);
        return i->second->build(std::move(argument));
    }

    // Exact, case-sensitive lookup; throws UnknownTagException.
    std::string getURIFor(const std::string &tag) const {
        auto i = m_tagIdentifiers.find(tag);
        if (i == m_tagIdentifiers.end()) throw UnknownTagException(tag);
        return i->second;
    }

    std::unique_ptr<Base> createFor(const std::string &tag, Argument argument) const {
        return create(getURIFor(tag), std::move(argument));
    }

    // The registered tags in byte-wise order, each once.
    std::vector<std::string> getTags() const {
        std::vector<std::string> tags;
        for (const auto &entry : m_tagIdentifiers) tags.push_back(entry.first);
        return tags;
    }

private:
    ThingFactory() = default;
    ThingFactory(const ThingFactory &) = delete;
    ThingFactory &operator=(const ThingFactory &) = delete;

    std::map<std::string, Builder *> m_builders;         // not owned
    std::map<std::string, std::string> m_tagIdentifiers;  // tag -> identifier
};

// Registers itself at construction; build() makes a new Concrete from the
// argument. Builders are static objects that live as long as the process.
template <typename Concrete, typename Base, typename Argument>
class ConcreteThingBuilder : public AbstractThingBuilder<Base, Argument> {
public:
    ConcreteThingBuilder(const std::string &identifier, const std::vector<std::string> &tags) {
        ThingFactory<Base, Argument>::getInstance().registerBuilder(identifier, this, tags);
    }

    std::unique_ptr<Base> build(Argument argument) override {
        return std::make_unique<Concrete>(std::move(argument));
    }
};

}  // namespace kestrum
