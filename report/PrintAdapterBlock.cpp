#include "report/Report.h"

#include "platform/ShownText.h"

namespace {

struct AdapterTypeName {
    UINT type;
    const char* text;
};

// Each text carries its own line end, because PrintAdapterType prints it unchanged after the
// label.
const AdapterTypeName AdapterTypeNames[] = {
    {MIB_IF_TYPE_OTHER, "Other\r\n"},
    {MIB_IF_TYPE_ETHERNET, "Ethernet\r\n"},
    {MIB_IF_TYPE_TOKENRING, "Token Ring\r\n"},
    {MIB_IF_TYPE_FDDI, "FDDI\r\n"},
    {MIB_IF_TYPE_PPP, "PPP\r\n"},
    {MIB_IF_TYPE_LOOPBACK, "Lookback\r\n"},
    {MIB_IF_TYPE_SLIP, "Slip\r\n"},
};

void PrintAdapterType(UINT type)
{
    for (const AdapterTypeName& name : AdapterTypeNames) {
        if (name.type == type) {
            printf("%s", name.text);
            return;
        }
    }
    printf("Unknown type %d\r\n", static_cast<int>(type));
}

// The bytes joined by "-"; with no bytes the first one stands alone.
void PrintHardwareAddress(const BYTE* address, UINT length)
{
    // Never read past the field, whatever the record's source claims.
    if (length > MAX_ADAPTER_ADDRESS_LENGTH)
        length = MAX_ADAPTER_ADDRESS_LENGTH;

    // The index runs one ahead of the byte printed: with length 6 the loop prints bytes 0 to 4,
    // each with a dash, and the last call prints byte 5.
    UINT i = 1;
    for (; i < length; ++i)
        printf("%.2X-", static_cast<unsigned>(address[i - 1]));
    printf("%.2X\r\n", static_cast<unsigned>(address[i - 1]));
}

// A text field's line, the text shown (ShowText): a name or a description
// is anyone's who may name a link or install a driver, and must not reach
// the terminal as a command.
void PrintShown(const char* line, const char* field, std::size_t size)
{
    char shown[sizeof IP_ADAPTER_INFO::AdapterName];  // the larger field
    ShowText(field, size, shown, size);
    printf(line, shown);
}

}  // namespace

void PrintAdapterBlock(const IP_ADAPTER_INFO& adapter)
{
    printf("\tComboIndex: \t%d\r\n", static_cast<int>(adapter.ComboIndex));
    PrintShown("\tAdapter Name: \t%s\r\n", adapter.AdapterName, sizeof adapter.AdapterName);
    PrintShown("\tAdapter Desc: \t%s\r\n", adapter.Description, sizeof adapter.Description);
    printf("\tAdapter Addr: \t");
    PrintHardwareAddress(adapter.Address, adapter.AddressLength);
    printf("\tIndex: \t%d\r\n", static_cast<int>(adapter.Index));
    printf("\tType: \t");
    PrintAdapterType(adapter.Type);
    printf("\tIP Address: \t%s\r\n", adapter.IpAddressList.IpAddress.String);
    printf("\tIP Mask: \t%s\r\n", adapter.IpAddressList.IpMask.String);
    printf("\tGateway: \t%s\r\n", adapter.GatewayList.IpAddress.String);
    printf("\t***\r\n");

    if (adapter.DhcpEnabled) {
        printf("\tDHCP Enabled: Yes\r\n");
        printf("\t  DHCP Server: \t%s\r\n", adapter.DhcpServer.IpAddress.String);
    } else {
        printf("\tDHCP Enabled: No\r\n");
    }

    if (adapter.HaveWins) {
        printf("\tHave Wins: Yes\r\n");
        printf("\t  Primary Wins Server:    %s\r\n", adapter.PrimaryWinsServer.IpAddress.String);
        printf("\t  Secondary Wins Server:    %s\r\n", adapter.SecondaryWinsServer.IpAddress.String);
    } else {
        printf("\tHave Wins: No\r\n");
    }

    printf("\r\n");
}
