"""The script that the scripted IP helper (scripted/ScriptedIpHelper.cpp)
answers from: adapter records in the 32-bit IP_ADAPTER_INFO layout, laid as
a real Windows lays them, and one answer per GetAdaptersInfo call."""

import struct

RECORD_SIZE = 640
ADDRESS_STRING_SIZE = 40  # IP_ADDR_STRING: Next, IpAddress[16], IpMask[16], Context
LEAVE_SIZE = 0xFFFFFFFF

# Offsets of the 32-bit layout's members.
NEXT = 0
COMBO_INDEX = 4
ADAPTER_NAME = 8           # char[260]
DESCRIPTION = 268          # char[132]
ADDRESS_LENGTH = 400
ADDRESS = 404              # BYTE[8]
INDEX = 412
TYPE = 416
DHCP_ENABLED = 420
CURRENT_IP_ADDRESS = 424
IP_ADDRESS_LIST = 428
GATEWAY_LIST = 468
DHCP_SERVER = 508
HAVE_WINS = 548
PRIMARY_WINS_SERVER = 552
SECONDARY_WINS_SERVER = 592
LEASE_OBTAINED = 632
LEASE_EXPIRES = 636


class Adapter:
    """One adapter as Windows reports it; lists hold (address, mask) pairs,
    the first in the record and the rest chained after the records."""

    def __init__(self, name, description, address=b"\x00\x15\x5d\x01\x02\x03", index=7, type=6,
                 addresses=(("0.0.0.0", "0.0.0.0"),), gateways=(("0.0.0.0", "0.0.0.0"),),
                 dhcp_server=None, wins=(), combo_index=None, lease=(0, 0)):
        self.name, self.description, self.address = name, description, address
        self.index, self.type = index, type
        self.addresses, self.gateways = list(addresses), list(gateways)
        self.dhcp_server, self.wins = dhcp_server, list(wins)
        # Windows gives the combo index the adapter's index.
        self.combo_index = index if combo_index is None else combo_index
        self.lease = lease


def text(value, size):
    data = value.encode("latin-1")
    assert len(data) < size, f"{value!r} does not fit {size} bytes"
    return data + bytes(size - len(data))


def address_string(address="", mask="", context=0):
    return struct.pack("<I", 0) + text(address, 16) + text(mask, 16) + struct.pack("<I", context)


def lay(adapters):
    """The bytes Windows lays into the caller's buffer, and the offsets of
    the pointer fields in them (each holding an offset into the bytes)."""
    records = bytearray(RECORD_SIZE * len(adapters))
    chained = bytearray()
    pointers = []
    chain_start = len(records)

    def point(field, target):
        struct.pack_into("<I", records if field < chain_start else chained,
                         field if field < chain_start else field - chain_start, target)
        pointers.append(field)

    for i, adapter in enumerate(adapters):
        base = RECORD_SIZE * i
        record = bytearray(RECORD_SIZE)
        struct.pack_into("<I", record, COMBO_INDEX, adapter.combo_index)
        record[ADAPTER_NAME:ADAPTER_NAME + 260] = text(adapter.name, 260)
        record[DESCRIPTION:DESCRIPTION + 132] = text(adapter.description, 132)
        struct.pack_into("<I", record, ADDRESS_LENGTH, len(adapter.address))
        record[ADDRESS:ADDRESS + len(adapter.address)] = adapter.address
        struct.pack_into("<III", record, INDEX, adapter.index, adapter.type, adapter.dhcp_server is not None)
        record[IP_ADDRESS_LIST:IP_ADDRESS_LIST + 40] = address_string(*adapter.addresses[0])
        record[GATEWAY_LIST:GATEWAY_LIST + 40] = address_string(*adapter.gateways[0])
        if adapter.dhcp_server is not None:
            record[DHCP_SERVER:DHCP_SERVER + 40] = address_string(adapter.dhcp_server)
        struct.pack_into("<I", record, HAVE_WINS, bool(adapter.wins))
        wins = adapter.wins + ["", ""]
        record[PRIMARY_WINS_SERVER:PRIMARY_WINS_SERVER + 40] = address_string(wins[0])
        record[SECONDARY_WINS_SERVER:SECONDARY_WINS_SERVER + 40] = address_string(wins[1])
        struct.pack_into("<ii", record, LEASE_OBTAINED, *adapter.lease)
        records[base:base + RECORD_SIZE] = record

    for i, adapter in enumerate(adapters):
        base = RECORD_SIZE * i
        if i + 1 < len(adapters):
            point(base + NEXT, base + RECORD_SIZE)
        # CurrentIpAddress leads to the first address, as Windows sets it.
        point(base + CURRENT_IP_ADDRESS, base + IP_ADDRESS_LIST)
        for head, further in ((IP_ADDRESS_LIST, adapter.addresses[1:]), (GATEWAY_LIST, adapter.gateways[1:])):
            previous = base + head
            for address, mask in further:
                entry = chain_start + len(chained)
                chained += address_string(address, mask)
                point(previous, entry)
                previous = entry
    return bytes(records + chained), sorted(pointers)


def answer(result, size=LEAVE_SIZE, adapters=()):
    """One call's answer: its result code, the size written back, and the
    records laid when the buffer given holds them."""
    records, pointers = lay(adapters) if adapters else (b"", [])
    return struct.pack(f"<IIII{len(pointers)}I", result, size, len(records), len(pointers), *pointers) + records


def script(*answers):
    return struct.pack("<I", len(answers)) + b"".join(answers)


def size_of(adapters):
    return len(lay(adapters)[0])
