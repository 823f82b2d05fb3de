/*
 * Talks to servos over a serial port with Dynamixel protocol 2.0 packets. makePacket stuffs,
 * frames and checksums an instruction, PortHandler moves the bytes, and rxPacket finds, checks and
 * unstuffs a status. Single-servo calls go through txRxPacket, one request and its answer; a bulk
 * read broadcasts one request and then collects a status per servo, and a bulk write broadcasts
 * without reading anything back. Link failures are returned as comm codes, apart from the error
 * byte a servo reports. setBaudRate must have opened the port first.
 */
#include "env/dxl_protocol.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>

namespace dynamixel {

// Polynomial 0x8005, highest bit first, without reflection. The start value is a parameter, so a
// result can be carried on over a further block. From 0, the single byte 01 gives 0x8005.
uint16_t crc16(uint16_t crc, uint8_t const *data, size_t n)
{
  for (size_t i = 0; i < n; i++) {
    crc ^= uint16_t(data[i]) << 8;
    for (int b = 0; b < 8; b++) crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x8005) : uint16_t(crc << 1);
  }
  return crc;
}

// Adds an FD after each FF FF FD, so that the header FF FF FD 00 cannot appear inside a body:
// those four bytes become FF FF FD FD 00.
std::vector<uint8_t> stuff(std::vector<uint8_t> const &body)
{
  std::vector<uint8_t> out;
  for (size_t i = 0; i < body.size(); i++) {
    out.push_back(body[i]);
    size_t n = out.size();
    if (n >= 3 && out[n - 3] == 0xFF && out[n - 2] == 0xFF && out[n - 1] == 0xFD) out.push_back(0xFD);
  }
  return out;
}

std::vector<uint8_t> unstuff(std::vector<uint8_t> const &body)
{
  // The pattern is looked for in the stuffed bytes: a data byte FD that follows a removed one
  // (FF FF FD FD FD for FF FF FD FD) stays.
  std::vector<uint8_t> out;
  for (size_t i = 0; i < body.size(); i++) {
    // Drops only the byte right after the pattern, so FF FF FD FD 00 turns back into FF FF FD 00.
    if (body[i] == 0xFD && i >= 3 && body[i - 3] == 0xFF && body[i - 2] == 0xFF && body[i - 1] == 0xFD) continue;
    out.push_back(body[i]);
  }
  return out;
}

std::vector<uint8_t> makePacket(uint8_t id, uint8_t instruction, std::vector<uint8_t> const &params)
{
  std::vector<uint8_t> body{instruction};
  body.insert(body.end(), params.begin(), params.end());
  body = stuff(body);
  // Counts the stuffed body and the two CRC bytes, but not header, id or the length itself. A ping
  // has a body of one byte, hence length 3.
  size_t len = body.size() + 2;
  std::vector<uint8_t> pkt{0xFF, 0xFF, 0xFD, 0x00, id, uint8_t(len & 255), uint8_t(len >> 8)};
  pkt.insert(pkt.end(), body.begin(), body.end());
  // The CRC covers everything from the header on, so it can be computed only once the length and
  // the stuffed body are in place.
  uint16_t crc = crc16(0, pkt.data(), pkt.size());
  pkt.push_back(uint8_t(crc & 255));
  pkt.push_back(uint8_t(crc >> 8));
  return pkt;
}

PortHandler::~PortHandler()
{
  closePort();
}

// Each call allocates a new port, which the caller owns and must delete.
PortHandler *PortHandler::getPortHandler(char const *path)
{
  return new PortHandler(path);
}

// Also opens the device, closing an earlier descriptor first. True means that the open succeeded;
// line settings are skipped when the path is not a terminal. A rate other than the three listed is
// set as 1000000.
bool PortHandler::setBaudRate(int baud)
{
  closePort();
  // Reads and writes must not block, as writePort and readPort do their waiting in poll with a
  // time limit. O_NOCTTY keeps the device from becoming the controlling terminal.
  fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  termios tio{};
  if (tcgetattr(fd, &tio) == 0) {
    cfmakeraw(&tio);
    speed_t sp = baud == 1000000 ? B1000000 : baud == 57600 ? B57600 : baud == 115200 ? B115200 : B1000000;
    cfsetispeed(&tio, sp);
    cfsetospeed(&tio, sp);
    tio.c_cflag |= CLOCAL | CREAD;
    tcsetattr(fd, TCSANOW, &tio);
  }
  return true;
}

void PortHandler::closePort()
{
  if (fd >= 0) ::close(fd);
  // Marks the port closed, so a second close does nothing and the read and write calls return
  // early.
  fd = -1;
}

bool PortHandler::writePort(std::vector<uint8_t> const &bytes)
{
  if (fd < 0) return false;
  size_t done = 0;
  // A write may take only part of the bytes, so the loop goes on from done. The time limit applies
  // to each wait for room, not to the whole packet.
  while (done < bytes.size()) {
    ssize_t k = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (k < 0) {
      if (errno == EAGAIN) {
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, timeoutMs) <= 0) return false;
        continue;
      }
      return false;
    }
    done += size_t(k);
  }
  return true;
}

// Returns 0 alike for a closed port, a timeout and a read error, and may deliver fewer than n
// bytes.
int PortHandler::readPort(uint8_t *buf, int n)
{
  if (fd < 0) return 0;
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) <= 0) return 0;
  ssize_t k = ::read(fd, buf, size_t(n));
  return k > 0 ? int(k) : 0;
}

// One handler is shared by all callers, who must not delete it; the argument is ignored.
PacketHandler *PacketHandler::getPacketHandler(float)
{
  static PacketHandler handler;
  return &handler;
}

int PacketHandler::txPacket(PortHandler *port, std::vector<uint8_t> const &pkt)
{
  if (!port || port->fd < 0) return commTxFail;
  return port->writePort(pkt) ? commSuccess : commTxFail;
}

// Reads exactly one status packet, whoever sent it; comparing the id is left to the caller.
int PacketHandler::rxPacket(PortHandler *port, StatusPacket &status)
{
  if (!port || port->fd < 0) return commRxFail;
  std::vector<uint8_t> buf;
  auto fill = [&](size_t n) {
    while (buf.size() < n) {
      uint8_t tmp[256];
      // Asks only for the bytes still missing. buf is lost on return, so reading ahead would
      // swallow the start of the next servo's status in a bulk read.
      int k = port->readPort(tmp, int(std::min<size_t>(sizeof tmp, n - buf.size())));
      if (k <= 0) return false;
      buf.insert(buf.end(), tmp, tmp + k);
    }
    return true;
  };
  for (;;) {
    // Silence counts as a timeout, a packet that breaks off as corrupt.
    if (!fill(7)) return buf.empty() ? commRxTimeout : commRxCorrupt;
    // Resynchronise on the header.
    size_t at = 0;
    // Without a header in 7 bytes the search stops at 4 and the last three bytes stay, since they
    // may be the start of one.
    while (at + 4 <= buf.size() && !(buf[at] == 0xFF && buf[at + 1] == 0xFF && buf[at + 2] == 0xFD && buf[at + 3] == 0))
      at++;
    if (at > 0) {
      buf.erase(buf.begin(), buf.begin() + long(at));
      continue;
    }
    size_t len = size_t(buf[5]) | size_t(buf[6]) << 8;
    // Instruction, error and CRC at least; a status packet never exceeds what a bus of 32 servos returns.
    if (len < 4 || len > 1024) {
      // Dropping one byte makes the search go on behind this false header.
      buf.erase(buf.begin());
      continue;
    }
    if (!fill(7 + len)) return commRxCorrupt;
    // Leaves out the two CRC bytes: with len 4 the packet has 11 bytes, the CRC covers the first 9
    // and stands in bytes 9 and 10.
    uint16_t crc = crc16(0, buf.data(), 5 + len);
    uint16_t got = uint16_t(buf[5 + len] | buf[6 + len] << 8);
    if (crc != got || buf[7] != instStatus) return commRxCorrupt;
    // Unstuffing has to wait until here, because length and CRC refer to the stuffed bytes. What
    // remains is the error byte followed by the parameters.
    std::vector<uint8_t> body = unstuff(std::vector<uint8_t>(buf.begin() + 8, buf.begin() + long(5 + len)));
    status.id = buf[4];
    status.error = body.empty() ? 0 : body[0];
    status.params.assign(body.empty() ? body.end() : body.begin() + 1, body.end());
    return commSuccess;
  }
}

int PacketHandler::txRxPacket(PortHandler *port, uint8_t id, uint8_t instruction, std::vector<uint8_t> const &params,
                              StatusPacket &status)
{
  int r = txPacket(port, makePacket(id, instruction, params));
  if (r != commSuccess) return r;
  // Statuses from other ids, such as late answers, are read and dropped until the right one
  // arrives or reading fails.
  for (;;) {
    r = rxPacket(port, status);
    if (r != commSuccess || status.id == id) return r;
  }
}

namespace {

// Low byte first: 0x1234 in two bytes gives 34 12.
std::vector<uint8_t> le(uint32_t v, int n)
{
  std::vector<uint8_t> out;
  for (int i = 0; i < n; i++) out.push_back(uint8_t(v >> (8 * i)));
  return out;
}

// Bytes past the end of d count as 0. n may be at most 4, as a larger shift would exceed the 32
// bits.
uint32_t fromLe(std::vector<uint8_t> const &d, size_t at, int n)
{
  uint32_t v = 0;
  for (int i = 0; i < n && at + size_t(i) < d.size(); i++) v |= uint32_t(d[at + size_t(i)]) << (8 * i);
  return v;
}

} // namespace

// The model number is in the first two parameter bytes; model is written only on success, error in
// either case.
int PacketHandler::ping(PortHandler *port, uint8_t id, uint16_t *model, uint8_t *error)
{
  StatusPacket st;
  int r = txRxPacket(port, id, instPing, {}, st);
  if (error) *error = st.error;
  if (r == commSuccess && model) *model = uint16_t(fromLe(st.params, 0, 2));
  return r;
}

int PacketHandler::readTxRx(PortHandler *port, uint8_t id, uint16_t address, uint16_t length,
                            std::vector<uint8_t> &data, uint8_t *error)
{
  StatusPacket st;
  std::vector<uint8_t> params = le(address, 2);
  auto l = le(length, 2);
  params.insert(params.end(), l.begin(), l.end());
  int r = txRxPacket(port, id, instRead, params, st);
  if (error) *error = st.error;
  // Ensures that the fixed-size readers below get exactly the bytes they asked for. A servo that
  // reports an error without data ends up here too, so error is worth looking at, and data stays
  // unchanged.
  if (r == commSuccess && st.params.size() != length) return commRxCorrupt;
  data = st.params;
  return r;
}

// On failure *data keeps its old value, as in the 2 and 4 byte versions, so the result must be
// checked first.
int PacketHandler::read1ByteTxRx(PortHandler *port, uint8_t id, uint16_t address, uint8_t *data, uint8_t *error)
{
  std::vector<uint8_t> d;
  int r = readTxRx(port, id, address, 1, d, error);
  if (r == commSuccess) *data = uint8_t(fromLe(d, 0, 1));
  return r;
}

int PacketHandler::read2ByteTxRx(PortHandler *port, uint8_t id, uint16_t address, uint16_t *data, uint8_t *error)
{
  std::vector<uint8_t> d;
  int r = readTxRx(port, id, address, 2, d, error);
  if (r == commSuccess) *data = uint16_t(fromLe(d, 0, 2));
  return r;
}

int PacketHandler::read4ByteTxRx(PortHandler *port, uint8_t id, uint16_t address, uint32_t *data, uint8_t *error)
{
  std::vector<uint8_t> d;
  int r = readTxRx(port, id, address, 4, d, error);
  if (r == commSuccess) *data = fromLe(d, 0, 4);
  return r;
}

// Success means that a status came back; a servo that refused the write shows it only in error.
int PacketHandler::writeTxRx(PortHandler *port, uint8_t id, uint16_t address, std::vector<uint8_t> const &data,
                             uint8_t *error)
{
  StatusPacket st;
  std::vector<uint8_t> params = le(address, 2);
  params.insert(params.end(), data.begin(), data.end());
  int r = txRxPacket(port, id, instWrite, params, st);
  if (error) *error = st.error;
  return r;
}

int PacketHandler::write1ByteTxRx(PortHandler *port, uint8_t id, uint16_t address, uint8_t data, uint8_t *error)
{
  return writeTxRx(port, id, address, le(data, 1), error);
}

int PacketHandler::write2ByteTxRx(PortHandler *port, uint8_t id, uint16_t address, uint16_t data, uint8_t *error)
{
  return writeTxRx(port, id, address, le(data, 2), error);
}

int PacketHandler::write4ByteTxRx(PortHandler *port, uint8_t id, uint16_t address, uint32_t data, uint8_t *error)
{
  return writeTxRx(port, id, address, le(data, 4), error);
}

int PacketHandler::reboot(PortHandler *port, uint8_t id, uint8_t *error)
{
  StatusPacket st;
  int r = txRxPacket(port, id, instReboot, {}, st);
  if (error) *error = st.error;
  return r;
}

char const *PacketHandler::getTxRxResult(int result)
{
  switch (result) {
  case commSuccess: return "success";
  case commPortBusy: return "port busy";
  case commTxFail: return "instruction not sent";
  case commRxFail: return "no port to read a status from";
  case commTxError: return "bad instruction packet";
  case commRxWaiting: return "status still arriving";
  case commRxTimeout: return "no status packet (timeout)";
  case commRxCorrupt: return "corrupt status packet";
  case commNotAvailable: return "nothing to send";
  default: return "unknown result";
  }
}

char const *PacketHandler::getRxPacketError(uint8_t error)
{
  // The top bit is tested first and hides the code below it: 0x83 is reported as an alert, not as
  // a CRC error.
  if (error & 0x80) return "hardware error alert (see the hardware error status register)";
  switch (error & 0x7f) {
  case 0: return "no error";
  case 1: return "result fail";
  case 2: return "instruction error";
  case 3: return "CRC error";
  case 4: return "data range error";
  case 5: return "data length error";
  case 6: return "data limit error";
  case 7: return "access error";
  default: return "unknown status error";
  }
}

// Takes one range per servo; a second one for the same id is refused until clearParam.
bool GroupBulkRead::addParam(uint8_t id, uint16_t address, uint16_t length)
{
  if (entries.count(id)) return false;
  entries[id] = Entry{address, length, {}, false};
  order.push_back(id);
  return true;
}

void GroupBulkRead::clearParam()
{
  entries.clear();
  order.clear();
}

int GroupBulkRead::txPacket()
{
  if (order.empty()) return commNotAvailable;
  std::vector<uint8_t> params;
  for (uint8_t id : order) {
    Entry &e = entries[id];
    // Without this reset isAvailable would go on offering data from an earlier round.
    e.received = false;
    params.push_back(id);
    // Five bytes per servo: id 1, address 132 and length 4 give 01 84 00 04 00.
    for (auto b : le(e.address, 2)) params.push_back(b);
    for (auto b : le(e.length, 2)) params.push_back(b);
  }
  return ph->txPacket(port, makePacket(0xFE, instBulkRead, params));
}

// Reads as many statuses as there are ids, but files each under the id it carries, not by its
// turn. The first failure ends the round; data already received stays available.
int GroupBulkRead::rxPacket()
{
  int result = commRxFail;
  for (uint8_t id : order) {
    StatusPacket st;
    result = ph->rxPacket(port, st);
    if (result != commSuccess) return result;
    auto it = entries.find(st.id);
    if (it == entries.end() || st.params.size() != it->second.length) return commRxCorrupt;
    it->second.data = st.params;
    it->second.received = true;
    (void)id;
  }
  return result;
}

bool GroupBulkRead::isAvailable(uint8_t id, uint16_t address, uint16_t length) const
{
  auto it = entries.find(id);
  if (it == entries.end() || !it->second.received) return false;
  // An entry at 132 of length 4 serves 2 bytes at 134, but not 4, since 138 lies past 136. The
  // sums are formed in int and cannot wrap.
  return address >= it->second.address && address + length <= it->second.address + it->second.length;
}

// Gives 0 for missing data as well, so only isAvailable can tell that from a register holding 0.
// length may be at most 4.
uint32_t GroupBulkRead::getData(uint8_t id, uint16_t address, uint16_t length) const
{
  if (!isAvailable(id, address, length)) return 0;
  auto const &e = entries.at(id);
  return fromLe(e.data, address - e.address, length);
}

// Copies the data into the packet bytes at once, so the caller's buffer may change afterwards. A
// new value for the same id needs clearParam first.
bool GroupBulkWrite::addParam(uint8_t id, uint16_t address, uint16_t length, uint8_t const *data)
{
  if (std::find(ids.begin(), ids.end(), id) != ids.end()) return false;
  ids.push_back(id);
  params.push_back(id);
  for (auto b : le(address, 2)) params.push_back(b);
  for (auto b : le(length, 2)) params.push_back(b);
  params.insert(params.end(), data, data + length);
  return true;
}

void GroupBulkWrite::clearParam()
{
  params.clear();
  ids.clear();
}

// Success means only that the bytes were sent, as no status is read. The list stays, and the next
// call sends it again unless clearParam empties it.
int GroupBulkWrite::txPacket()
{
  return ph->txPacket(port, makePacket(0xFE, instBulkWrite, params));
}

} // namespace dynamixel
