#include "platform/linux/adapters/InterfaceTypes.h"

#include <linux/if_arp.h>

namespace linux_platform {
namespace {

struct TypePair {
    std::uint16_t hardwareType;
    unsigned interfaceType;
};

// IANA ifType numbers.
constexpr unsigned Other = 1;
constexpr unsigned EthernetCsmacd = 6;
constexpr unsigned Ieee80211 = 71;

constexpr TypePair Types[] = {
    {ARPHRD_ETHER, EthernetCsmacd},
    {ARPHRD_EETHER, EthernetCsmacd},
    {ARPHRD_IEEE802, EthernetCsmacd},
    {ARPHRD_IEEE802_TR, 9},     // token ring
    {ARPHRD_FDDI, 15},
    {ARPHRD_ATM, 37},
    {ARPHRD_PPP, 23},
    {ARPHRD_LOOPBACK, 24},
    {ARPHRD_SLIP, 28},
    {ARPHRD_CSLIP, 28},
    {ARPHRD_SLIP6, 28},
    {ARPHRD_CSLIP6, 28},
    {ARPHRD_X25, 5},
    {ARPHRD_HDLC, 118},
    {ARPHRD_FRAD, 32},          // frame relay
    {ARPHRD_DLCI, 32},
    {ARPHRD_ARCNET, 35},
    {ARPHRD_LOCALTLK, 42},
    {ARPHRD_HIPPI, 47},
    {ARPHRD_IEEE1394, 144},
    {ARPHRD_INFINIBAND, 199},
    {ARPHRD_TUNNEL, 131},       // IP in IP
    {ARPHRD_TUNNEL6, 131},
    {ARPHRD_SIT, 131},
    {ARPHRD_IPGRE, 131},
    {ARPHRD_IP6GRE, 131},
    {ARPHRD_IPDDP, 131},
    {ARPHRD_IEEE80211, Ieee80211},
    {ARPHRD_IEEE80211_PRISM, Ieee80211},
    {ARPHRD_IEEE80211_RADIOTAP, Ieee80211},
    {ARPHRD_IEEE802154, 259},
    {ARPHRD_CAN, 290},
};

}  // namespace

unsigned InterfaceTypeOf(std::uint16_t hardwareType, bool wireless)
{
    if (hardwareType == ARPHRD_ETHER && wireless)
        return Ieee80211;
    for (const TypePair& pair : Types)
        if (pair.hardwareType == hardwareType)
            return pair.interfaceType;
    return Other;
}

}  // namespace linux_platform
