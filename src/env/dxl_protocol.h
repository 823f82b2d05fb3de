#pragma once
// Dynamixel protocol 2.0 over a serial port: packets with byte stuffing and CRC-16, single register
// reads and writes, reboot, and grouped bulk reads and writes.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace dynamixel {

// Communication results.
enum : int {
  commSuccess = 0,
  commPortBusy = -1000,
  commTxFail = -1001,
  commRxFail = -1002,
  commTxError = -2000,
  commRxWaiting = -3000,
  commRxTimeout = -3001,
  commRxCorrupt = -3002,
  commNotAvailable = -9000,
};

enum : uint8_t {
  instPing = 0x01,
  instRead = 0x02,
  instWrite = 0x03,
  instReboot = 0x08,
  instStatus = 0x55,
  instBulkRead = 0x92,
  instBulkWrite = 0x93,
};

// CRC-16 with polynomial 0x8005, initial value crc, over n bytes.
uint16_t crc16(uint16_t crc, uint8_t const *data, size_t n);
// Inserts 0xFD after every FF FF FD in the instruction and parameters.
std::vector<uint8_t> stuff(std::vector<uint8_t> const &body);
// Removes the byte inserted by stuff.
std::vector<uint8_t> unstuff(std::vector<uint8_t> const &body);
// A whole packet: header FF FF FD 00, id, length, instruction, stuffed parameters, CRC.
std::vector<uint8_t> makePacket(uint8_t id, uint8_t instruction, std::vector<uint8_t> const &params);

// A serial port opened raw at a baud rate; reads give up after a timeout.
struct PortHandler {
  std::string path;
  int fd = -1;
  int timeoutMs = 50;
  explicit PortHandler(std::string path) : path(std::move(path)) {}
  ~PortHandler();
  static PortHandler *getPortHandler(char const *path);
  // Opens the port at the rate (1000000 and the standard rates); false when it cannot.
  bool setBaudRate(int baud);
  void closePort();
  bool writePort(std::vector<uint8_t> const &bytes);
  // Reads up to n bytes, waiting at most the timeout for the first; the count, 0 on silence.
  int readPort(uint8_t *buf, int n);
};

// One received status packet.
struct StatusPacket {
  uint8_t id = 0;
  uint8_t error = 0;
  std::vector<uint8_t> params;
};

struct PacketHandler {
  static PacketHandler *getPacketHandler(float protocolVersion);

  int txPacket(PortHandler *port, std::vector<uint8_t> const &pkt);
  // The next status packet; resynchronises on the header, rejects bad lengths and CRCs.
  int rxPacket(PortHandler *port, StatusPacket &status);
  // Sends an instruction and takes the status of id.
  int txRxPacket(PortHandler *port, uint8_t id, uint8_t instruction, std::vector<uint8_t> const &params,
                 StatusPacket &status);

  int ping(PortHandler *port, uint8_t id, uint16_t *model, uint8_t *error);
  int readTxRx(PortHandler *port, uint8_t id, uint16_t address, uint16_t length, std::vector<uint8_t> &data,
               uint8_t *error);
  int read1ByteTxRx(PortHandler *port, uint8_t id, uint16_t address, uint8_t *data, uint8_t *error);
  int read2ByteTxRx(PortHandler *port, uint8_t id, uint16_t address, uint16_t *data, uint8_t *error);
  int read4ByteTxRx(PortHandler *port, uint8_t id, uint16_t address, uint32_t *data, uint8_t *error);
  int writeTxRx(PortHandler *port, uint8_t id, uint16_t address, std::vector<uint8_t> const &data, uint8_t *error);
  int write1ByteTxRx(PortHandler *port, uint8_t id, uint16_t address, uint8_t data, uint8_t *error);
  int write2ByteTxRx(PortHandler *port, uint8_t id, uint16_t address, uint16_t data, uint8_t *error);
  int write4ByteTxRx(PortHandler *port, uint8_t id, uint16_t address, uint32_t data, uint8_t *error);
  int reboot(PortHandler *port, uint8_t id, uint8_t *error);
  char const *getTxRxResult(int result);
  char const *getRxPacketError(uint8_t error);
};

// One bulk read of several servos, each its own address range.
struct GroupBulkRead {
  PortHandler *port;
  PacketHandler *ph;
  struct Entry {
    uint16_t address, length;
    std::vector<uint8_t> data;
    bool received = false;
  };
  std::map<uint8_t, Entry> entries;
  std::vector<uint8_t> order;
  GroupBulkRead(PortHandler *port, PacketHandler *ph) : port(port), ph(ph) {}
  bool addParam(uint8_t id, uint16_t address, uint16_t length);
  void clearParam();
  int txPacket();
  int rxPacket();
  bool isAvailable(uint8_t id, uint16_t address, uint16_t length) const;
  // Little-endian value of 1, 2 or 4 bytes at address; 0 when not available.
  uint32_t getData(uint8_t id, uint16_t address, uint16_t length) const;
};

// One bulk write of several servos.
struct GroupBulkWrite {
  PortHandler *port;
  PacketHandler *ph;
  std::vector<uint8_t> params;
  std::vector<uint8_t> ids;
  GroupBulkWrite(PortHandler *port, PacketHandler *ph) : port(port), ph(ph) {}
  bool addParam(uint8_t id, uint16_t address, uint16_t length, uint8_t const *data);
  void clearParam();
  int txPacket();
};

} // namespace dynamixel
