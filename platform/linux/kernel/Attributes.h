// A message's attributes by type, read once through libmnl's parser with a
// validating callback (as libmnl's examples fill tb[]): an attribute is kept
// only where its type has a rule, and libmnl's own check of that rule
// (mnl_attr_validate2) passes: its data type and, where the rule fixes one,
// its exact length, so that a short or oversized attribute is read as
// absent. Of two of one type the later stands.
#pragma once

#include <libmnl/libmnl.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace linux_platform {

// How an attribute type is checked; a type without a rule is not kept.
struct AttributeRule {
    bool kept = false;
    mnl_attr_data_type type = MNL_TYPE_UNSPEC;
    std::uint16_t length = 0;  // its exact payload length; 0: as the data type allows
};

constexpr AttributeRule U32Attribute{true, MNL_TYPE_U32, sizeof(std::uint32_t)};
constexpr AttributeRule U8Attribute{true, MNL_TYPE_U8, sizeof(std::uint8_t)};
constexpr AttributeRule TextAttribute{true, MNL_TYPE_STRING, 0};
constexpr AttributeRule NestAttribute{true, MNL_TYPE_NESTED, 0};
constexpr AttributeRule BytesAttribute{true, MNL_TYPE_BINARY, 0};
template <typename Fixed>
constexpr AttributeRule StructAttribute{true, MNL_TYPE_BINARY, sizeof(Fixed)};

template <unsigned Max>
using AttributePolicy = std::array<AttributeRule, Max + 1>;

template <unsigned Max>
class Attributes {
public:
    explicit Attributes(const AttributePolicy<Max>& policy) : policy_(policy) {}
    // The attributes of a message, after its fixed header of `headerSize` bytes.
    Attributes(const AttributePolicy<Max>& policy, const nlmsghdr* message, std::size_t headerSize) : policy_(policy)
    {
        OfMessage(message, headerSize);
    }

    // The attributes after a message's fixed header of `headerSize` bytes.
    Attributes& OfMessage(const nlmsghdr* message, std::size_t headerSize)
    {
        mnl_attr_parse(message, static_cast<unsigned>(headerSize), Keep, this);
        return *this;
    }
    // The attributes nested in one.
    Attributes& OfNest(const nlattr* nest)
    {
        mnl_attr_parse_nested(nest, Keep, this);
        return *this;
    }
    // The attributes that fill `length` bytes (a multipath hop's, say).
    Attributes& OfPayload(const void* payload, std::size_t length)
    {
        mnl_attr_parse_payload(payload, length, Keep, this);
        return *this;
    }

    const nlattr* operator[](unsigned type) const { return type <= Max ? byType_[type] : nullptr; }

    std::optional<std::uint32_t> U32(unsigned type) const
    {
        const nlattr* attribute = (*this)[type];
        if (attribute == nullptr)
            return std::nullopt;
        std::uint32_t value;
        std::memcpy(&value, mnl_attr_get_payload(attribute), sizeof value);
        return value;
    }

    // A string attribute, up to its terminator or its end, whichever comes first.
    std::optional<std::string> Text(unsigned type) const
    {
        const nlattr* attribute = (*this)[type];
        if (attribute == nullptr)
            return std::nullopt;
        const char* text = static_cast<const char*>(mnl_attr_get_payload(attribute));
        return std::string(text, strnlen(text, mnl_attr_get_payload_len(attribute)));
    }

private:
    // Stores; never fails the parse, so every attribute is seen. The type
    // is read in place (as mnl_attr_get_type reads it): this runs for every
    // attribute, and most have no rule.
    static int Keep(const nlattr* attribute, void* data)
    {
        auto* self = static_cast<Attributes*>(data);
        unsigned type = attribute->nla_type & NLA_TYPE_MASK;
        if (type > Max || !self->policy_[type].kept)
            return MNL_CB_OK;
        const AttributeRule& rule = self->policy_[type];
        int saved = errno;
        if (mnl_attr_validate2(attribute, rule.type, rule.length) == 0)
            self->byType_[type] = attribute;
        errno = saved;
        return MNL_CB_OK;
    }

    const AttributePolicy<Max>& policy_;
    std::array<const nlattr*, Max + 1> byType_{};
};

// A policy from {type, rule} pairs.
template <unsigned Max>
constexpr AttributePolicy<Max> PolicyOf(std::initializer_list<std::pair<unsigned, AttributeRule>> rules)
{
    AttributePolicy<Max> policy{};
    for (auto [type, rule] : rules)
        policy[type] = rule;
    return policy;
}

}  // namespace linux_platform
