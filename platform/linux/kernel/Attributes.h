// A message's attributes by type, read once through libmnl's parser with a
// validating callback (as libmnl's examples fill tb[]): an attribute is kept
// only where its payload is as long as its type needs, and of two of one
// type the later stands. What is not kept reads as absent.
#pragma once

#include <libmnl/libmnl.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace linux_platform {

// The least payload of each attribute type up to Max, 0 where any will do.
template <unsigned Max>
using PayloadSizes = std::array<std::uint16_t, Max + 1>;

template <unsigned Max>
class Attributes {
public:
    explicit Attributes(const PayloadSizes<Max>& least) : least_(least) {}
    // The attributes of a message, after its fixed header of `headerSize` bytes.
    Attributes(const PayloadSizes<Max>& least, const nlmsghdr* message, std::size_t headerSize) : least_(least)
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
    // Stores; never fails the parse, so every attribute is seen.
    // The header's fields read in place (as mnl_attr_get_type and
    // mnl_attr_get_payload_len read them): this runs for every attribute.
    static int Keep(const nlattr* attribute, void* data)
    {
        auto* self = static_cast<Attributes*>(data);
        unsigned type = attribute->nla_type & NLA_TYPE_MASK;
        if (type <= Max && attribute->nla_len - NLA_HDRLEN >= self->least_[type])
            self->byType_[type] = attribute;
        return MNL_CB_OK;
    }

    const PayloadSizes<Max>& least_;
    std::array<const nlattr*, Max + 1> byType_{};
};

// A table of least payloads from {type, size} pairs.
template <unsigned Max>
constexpr PayloadSizes<Max> LeastPayloads(std::initializer_list<std::pair<unsigned, std::uint16_t>> sizes)
{
    PayloadSizes<Max> table{};
    for (auto [type, size] : sizes)
        table[type] = size;
    return table;
}

}  // namespace linux_platform
