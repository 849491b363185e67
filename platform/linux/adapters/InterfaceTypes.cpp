/*
 * Translates a link's kernel hardware type into the interface type the report shows, by a linear
 * search of a fixed table, with Ethernet links known to be wireless settled before the search.
 */
#include "platform/linux/adapters/InterfaceTypes.h"

#include <linux/if_arp.h>

#include "platform/platform.h"

namespace linux_platform {
namespace {

struct TypePair {
    std::uint16_t hardwareType;
    unsigned interfaceType;
};

// The search stops at the first match, so a hardware type needs a single row; several may share
// one interface type, as the four SLIP variants do.
constexpr TypePair Types[] = {
    {ARPHRD_ETHER, MIB_IF_TYPE_ETHERNET},
    {ARPHRD_EETHER, MIB_IF_TYPE_ETHERNET},
    {ARPHRD_IEEE802, MIB_IF_TYPE_ETHERNET},
    {ARPHRD_IEEE802_TR, MIB_IF_TYPE_TOKENRING},
    {ARPHRD_FDDI, MIB_IF_TYPE_FDDI},
    {ARPHRD_ATM, IF_TYPE_ATM},
    {ARPHRD_PPP, MIB_IF_TYPE_PPP},
    {ARPHRD_LOOPBACK, MIB_IF_TYPE_LOOPBACK},
    {ARPHRD_SLIP, MIB_IF_TYPE_SLIP},
    {ARPHRD_CSLIP, MIB_IF_TYPE_SLIP},
    {ARPHRD_SLIP6, MIB_IF_TYPE_SLIP},
    {ARPHRD_CSLIP6, MIB_IF_TYPE_SLIP},
    {ARPHRD_X25, IF_TYPE_RFC877_X25},
    {ARPHRD_HDLC, IF_TYPE_HDLC},
    {ARPHRD_FRAD, IF_TYPE_FRAMERELAY},
    {ARPHRD_DLCI, IF_TYPE_FRAMERELAY},
    {ARPHRD_ARCNET, IF_TYPE_ARCNET},
    {ARPHRD_LOCALTLK, IF_TYPE_LOCALTALK},
    {ARPHRD_HIPPI, IF_TYPE_HIPPI},
    {ARPHRD_IEEE1394, IF_TYPE_IEEE1394},
    {ARPHRD_INFINIBAND, IF_TYPE_IB},
    {ARPHRD_TUNNEL, IF_TYPE_TUNNEL},
    {ARPHRD_TUNNEL6, IF_TYPE_TUNNEL},
    {ARPHRD_SIT, IF_TYPE_TUNNEL},
    {ARPHRD_IPGRE, IF_TYPE_TUNNEL},
    {ARPHRD_IP6GRE, IF_TYPE_TUNNEL},
    {ARPHRD_IPDDP, IF_TYPE_TUNNEL},
    {ARPHRD_IEEE80211, IF_TYPE_IEEE80211},
    {ARPHRD_IEEE80211_PRISM, IF_TYPE_IEEE80211},
    {ARPHRD_IEEE80211_RADIOTAP, IF_TYPE_IEEE80211},
    {ARPHRD_IEEE802154, IF_TYPE_IEEE802154},
    {ARPHRD_CAN, IF_TYPE_CAN},
};

}  // namespace

unsigned InterfaceTypeOf(std::uint16_t hardwareType, bool wireless)
{
    // Wireless devices commonly present themselves as ARPHRD_ETHER, which the table would turn
    // into Ethernet, so this test must come first. The flag changes no other type: ARPHRD_PPP with
    // wireless set still gives MIB_IF_TYPE_PPP.
    if (hardwareType == ARPHRD_ETHER && wireless)
        return IF_TYPE_IEEE80211;
    for (const TypePair& pair : Types)
        if (pair.hardwareType == hardwareType)
            return pair.interfaceType;
    // Reached by types without a row, such as the ARPHRD_NONE of a tun device.
    return MIB_IF_TYPE_OTHER;
}

}  // namespace linux_platform
