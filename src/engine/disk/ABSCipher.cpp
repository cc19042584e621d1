/*
 * Encrypts and decrypts buffers in place with one of several Crypto++ block ciphers, chosen by a
 * cipher id that indexes kCipherKinds. A password becomes a key by hashing it with RIPEMD-128 or
 * RIPEMD-256 and keeping as many digest bytes as the cipher accepts. TCipher chains blocks through
 * a feedback register that starts as all 0xFF bytes and takes in each block's cipher text. A
 * trailing partial block is covered with a key stream made from the register, so output length
 * equals input length. The page functions cache one keyed cipher per id and thread, and report
 * errors as false.
 */
#include "engine/disk/ABSCipher.h"

#include <crypto++/blowfish.h>
#include <crypto++/des.h>
#include <crypto++/misc.h>
#include <crypto++/rijndael.h>
#include <crypto++/ripemd.h>
#include <crypto++/square.h>
#include <crypto++/twofish.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace tabshift {
namespace {

void XorBytes(uint8_t* target, const uint8_t* source, size_t count) {
  for (size_t i = 0; i < count; ++i) target[i] ^= source[i];
}

const CryptoPP::byte* AsBytes(std::string_view text) {
  return reinterpret_cast<const CryptoPP::byte*>(text.data());
}

// A standard block cipher; Rijndael picks its round count from the key length (10 rounds for
// 16 bytes, 12 for 24, 14 for 32).
template <class Algorithm>
class TStandardCipher final : public TCipher {
 public:
  explicit TStandardCipher(std::span<const uint8_t> key) : TCipher(Algorithm::BLOCKSIZE) {
    encryption_.SetKey(key.data(), key.size());
    decryption_.SetKey(key.data(), key.size());
  }

 protected:
  void EncryptBlock(const uint8_t* in, uint8_t* out) override { encryption_.ProcessBlock(in, out); }
  void DecryptBlocks(const uint8_t* in, uint8_t* out, size_t count) override {
    // Passing no XOR blocks makes Crypto++ only decrypt, and BT_AllowParallel lets it work on
    // several blocks at once.
    decryption_.AdvancedProcessBlocks(in, nullptr, out, count * Algorithm::BLOCKSIZE,
                                      CryptoPP::BlockTransformation::BT_AllowParallel);
  }
  void EncryptMaskedBlocks(const uint8_t* in, const uint8_t* masks, uint8_t* out,
                           size_t count) override {
    // BT_XorInput XORs each input block with its mask before encrypting it, so out = E(in ^ mask)
    // for each block.
    encryption_.AdvancedProcessBlocks(in, masks, out, count * Algorithm::BLOCKSIZE,
                                      CryptoPP::BlockTransformation::BT_XorInput |
                                          CryptoPP::BlockTransformation::BT_AllowParallel);
  }

 private:
  typename Algorithm::Encryption encryption_;
  typename Algorithm::Decryption decryption_;
};

// Triple DES over 24-byte blocks: a block is three 8-byte DES blocks, each passed through
// DES with K1, K2 (decrypting) and K3, with the second and third 32-bit words of the block
// exchanged between the stages. The 24-byte key buffer is the key zero-padded, so a 16-byte
// key leaves K3 all zero.
class TCipher_3TDES final : public TCipher {
 public:
  static constexpr size_t kBlockSize = 24;

  explicit TCipher_3TDES(std::span<const uint8_t> key) : TCipher(kBlockSize) {
    // A key over 24 bytes throws before any DES key is set.
    if (key.size() > kBlockSize) throw ECipherException("Triple DES key longer than 24 bytes");
    std::array<uint8_t, kBlockSize> keys{};
    std::copy(key.begin(), key.end(), keys.begin());
    for (size_t i = 0; i < 3; ++i) {
      encryption_[i].SetKey(keys.data() + 8 * i, 8);
      decryption_[i].SetKey(keys.data() + 8 * i, 8);
    }
    // The padded copy is wiped once the key schedules hold the keys.
    CryptoPP::SecureWipeArray(keys.data(), keys.size());
  }

 protected:
  void EncryptBlock(const uint8_t* in, uint8_t* out) override {
    // memmove allows in and out to overlap.
    std::memmove(out, in, kBlockSize);
    Encrypt(out);
  }
  void EncryptMaskedBlocks(const uint8_t* in, const uint8_t* masks, uint8_t* out,
                           size_t count) override {
    // The masks are applied to all blocks first, then each block is encrypted in place, giving the
    // same E(in ^ mask) as the standard ciphers.
    for (size_t i = 0; i < count * kBlockSize; ++i) out[i] = in[i] ^ masks[i];
    for (size_t i = 0; i < count; ++i) Encrypt(out + i * kBlockSize);
  }
  void DecryptBlocks(const uint8_t* in, uint8_t* out, size_t count) override {
    for (size_t i = 0; i < count; ++i, in += kBlockSize, out += kBlockSize) {
      std::memcpy(out, in, kBlockSize);
      Decrypt(out);
    }
  }

 private:
  // Swaps bytes 4-7 with bytes 8-11, which straddles the first and second DES parts.
  static void ExchangeMiddleWords(uint8_t* block) {
    std::swap_ranges(block + 4, block + 8, block + 8);
  }
  static void EachPart(const CryptoPP::BlockTransformation& des, uint8_t* block) {
    for (size_t i = 0; i < 3; ++i) des.ProcessBlock(block + 8 * i);
  }
  void Encrypt(uint8_t* block) const {
    EachPart(encryption_[0], block);
    ExchangeMiddleWords(block);
    EachPart(decryption_[1], block);
    ExchangeMiddleWords(block);
    EachPart(encryption_[2], block);
  }
  // Decrypt runs the encryption stages in reverse order with each DES direction inverted; the word
  // exchange is its own inverse.
  void Decrypt(uint8_t* block) const {
    EachPart(decryption_[2], block);
    ExchangeMiddleWords(block);
    EachPart(encryption_[1], block);
    ExchangeMiddleWords(block);
    EachPart(decryption_[0], block);
  }

  std::array<CryptoPP::DES::Encryption, 3> encryption_;
  std::array<CryptoPP::DES::Decryption, 3> decryption_;
};

enum class KeyHash { RipeMD128, RipeMD256 };

// Per cipher id: the hash that turns a password into key bytes, the longest key the cipher takes,
// and its factory.
struct TCipherKind {
  KeyHash hash;
  size_t max_key_length;
  std::unique_ptr<TCipher> (*create)(std::span<const uint8_t> key);
};

template <class Cipher>
std::unique_ptr<TCipher> Create(std::span<const uint8_t> key) {
  return std::make_unique<Cipher>(key);
}

// Indexed by cipher id, with the digest cut to max_key_length. RIPEMD-128's 16 bytes give 16-byte
// Rijndael, Twofish and Square keys, and DES keeps the first 8. RIPEMD-256 gives 32-byte Rijndael,
// Blowfish and Twofish keys.
constexpr std::array<TCipherKind, kCipherCount> kCipherKinds = {{
    {KeyHash::RipeMD128, CryptoPP::Rijndael::MAX_KEYLENGTH,
     &Create<TStandardCipher<CryptoPP::Rijndael>>},
    {KeyHash::RipeMD256, CryptoPP::Rijndael::MAX_KEYLENGTH,
     &Create<TStandardCipher<CryptoPP::Rijndael>>},
    {KeyHash::RipeMD128, CryptoPP::DES::MAX_KEYLENGTH, &Create<TStandardCipher<CryptoPP::DES>>},
    {KeyHash::RipeMD128, TCipher_3TDES::kBlockSize, &Create<TCipher_3TDES>},
    {KeyHash::RipeMD256, CryptoPP::Blowfish::MAX_KEYLENGTH,
     &Create<TStandardCipher<CryptoPP::Blowfish>>},
    {KeyHash::RipeMD128, CryptoPP::Twofish::MAX_KEYLENGTH,
     &Create<TStandardCipher<CryptoPP::Twofish>>},
    {KeyHash::RipeMD256, CryptoPP::Twofish::MAX_KEYLENGTH,
     &Create<TStandardCipher<CryptoPP::Twofish>>},
    {KeyHash::RipeMD128, CryptoPP::Square::MAX_KEYLENGTH,
     &Create<TStandardCipher<CryptoPP::Square>>},
}};

const TCipherKind& CipherKind(int cipher_id) {
  // Ids outside the table throw; WithKeyedCipher checks first and treats them as no cipher.
  if (cipher_id < 0 || cipher_id >= kCipherCount) throw ECipherException("Unknown cipher");
  return kCipherKinds[static_cast<size_t>(cipher_id)];
}

template <class Hash>
TCipherKey HashedKey(std::string_view password, size_t max_key_length) {
  std::array<uint8_t, Hash::DIGESTSIZE> digest;
  Hash().CalculateDigest(digest.data(), AsBytes(password), password.size());
  // The key takes the leading digest bytes, as many as the cipher allows, and the digest is wiped
  // afterwards.
  const TCipherKey key{
      std::span<const uint8_t>(digest).first(std::min(digest.size(), max_key_length))};
  CryptoPP::SecureWipeArray(digest.data(), digest.size());
  return key;
}

// One cache slot, holding the password its cipher was keyed with so it can be compared on each
// use.
struct TCachedCipher {
  std::string password;
  std::unique_ptr<TCipher> cipher;
};

// Key schedules are kept per thread, since a keyed cipher may not be used by two threads at
// once; each call still starts from the initial vector.
TCipher& KeyedCipher(int cipher_id, std::string_view password) {
  thread_local std::array<TCachedCipher, kCipherCount> cache;
  // The id is in range here because WithKeyedCipher checks it before calling.
  TCachedCipher& slot = cache[static_cast<size_t>(cipher_id)];
  if (slot.cipher == nullptr || slot.password != password) {
    // The old cipher goes and the new password is stored before keying, so if CreateCipher throws
    // the slot is left empty and the next call keys again.
    slot.cipher.reset();
    slot.password.assign(password);
    slot.cipher = CreateCipher(cipher_id, password);
  }
  return *slot.cipher;
}

// Runs `transform` on the cipher keyed by the password; an unknown id changes nothing and
// succeeds, any error inside gives false.
template <typename Transform>
bool WithKeyedCipher(int cipher_id, std::string_view password, Transform transform) {
  if (cipher_id < 0 || cipher_id >= kCipherCount) return true;
  try {
    transform(KeyedCipher(cipher_id, password));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

TRipeMD128Digest RipeMD128(std::string_view data) {
  TRipeMD128Digest digest;
  CryptoPP::RIPEMD128().CalculateDigest(digest.data(), AsBytes(data), data.size());
  return digest;
}

TRipeMD256Digest RipeMD256(std::string_view data) {
  TRipeMD256Digest digest;
  CryptoPP::RIPEMD256().CalculateDigest(digest.data(), AsBytes(data), data.size());
  return digest;
}

TCipherKey::TCipherKey(std::span<const uint8_t> bytes) : length_(bytes.size()) {
  // Keys longer than the buffer throw before any byte is copied.
  if (bytes.size() > bytes_.size()) throw ECipherException("Cipher key longer than 32 bytes");
  std::copy(bytes.begin(), bytes.end(), bytes_.begin());
}

TCipherKey::~TCipherKey() {
  // The whole buffer is wiped, not only the key's length.
  CryptoPP::SecureWipeArray(bytes_.data(), bytes_.size());
}

TCipherKey DeriveCipherKey(int cipher_id, std::string_view password) {
  const TCipherKind& kind = CipherKind(cipher_id);
  // The table entry chooses the hash, and unknown ids throw from CipherKind.
  if (kind.hash == KeyHash::RipeMD128) {
    return HashedKey<CryptoPP::RIPEMD128>(password, kind.max_key_length);
  }
  return HashedKey<CryptoPP::RIPEMD256>(password, kind.max_key_length);
}

void TCipher::EncodeBuffer(uint8_t* data, size_t length) {
  // A single buffer is encrypted as a one-lane call to EncodeBuffers.
  uint8_t* const buffers[] = {data};
  EncodeBuffers(buffers, length);
}

void TCipher::EncodeBuffers(std::span<uint8_t* const> buffers, size_t length) {
  // Eight lanes keep a pipelined cipher busy and the gathered blocks in a few cache lines.
  constexpr size_t kLanes = 8;
  const size_t block_size = block_size_;
  // With 16-byte blocks and a length of 100, six whole blocks (96 bytes) are chained and the last
  // 4 bytes are XORed with the key stream; 24-byte Triple DES blocks give four whole blocks and
  // the same 4-byte tail.
  const size_t whole = length - length % block_size;
  std::array<uint8_t, kLanes * kMaxBlockSize> plain;
  std::array<uint8_t, kLanes * kMaxBlockSize> feedback;
  std::array<uint8_t, kLanes * kMaxBlockSize> cipher_text;
  // Buffers are taken eight at a time. Each shares the one length and has its own feedback
  // register, so each ends as EncodeBuffer alone would leave it.
  for (size_t first = 0; first < buffers.size(); first += kLanes) {
    const size_t lanes = std::min(kLanes, buffers.size() - first);
    for (size_t lane = 0; lane < lanes; ++lane) {
      // A null buffer is allowed only when there is nothing to encrypt.
      if (buffers[first + lane] == nullptr && length != 0) {
        throw ECipherException("No buffer to encrypt");
      }
    }
    // Every lane starts from an all-0xFF register.
    feedback.fill(0xFF);
    for (size_t offset = 0; offset < whole; offset += block_size) {
      for (size_t lane = 0; lane < lanes; ++lane) {
        std::memcpy(plain.data() + lane * block_size, buffers[first + lane] + offset, block_size);
      }
      EncryptMaskedBlocks(plain.data(), feedback.data(), cipher_text.data(), lanes);
      for (size_t lane = 0; lane < lanes; ++lane) {
        const uint8_t* block = cipher_text.data() + lane * block_size;
        std::memcpy(buffers[first + lane] + offset, block, block_size);
        // The register takes the cipher text XORed into it, so the next block's mask is the old
        // register XOR this cipher text.
        XorBytes(feedback.data() + lane * block_size, block, block_size);
      }
    }
    if (whole == length) continue;
    for (size_t lane = 0; lane < lanes; ++lane) {
      std::array<uint8_t, kMaxBlockSize> key_stream;
      // The tail is XORed with the encrypted register, so it needs no padding and the same step
      // undoes it.
      EncryptBlock(feedback.data() + lane * block_size, key_stream.data());
      XorBytes(buffers[first + lane] + whole, key_stream.data(), length - whole);
    }
  }
}

void TCipher::DecodeBuffer(uint8_t* data, size_t length) {
  if (data == nullptr && length != 0) throw ECipherException("No buffer to decrypt");
  // Whole blocks are decrypted a chunk at a time, so that fast ciphers can work on several
  // blocks at once; the chunk keeps the cipher text the feedback register needs.
  constexpr size_t kChunkSize = 768;
  // 768 is a multiple of the 8-, 16- and 24-byte block sizes, so a chunk never splits a block.
  static_assert(kChunkSize % 8 == 0 && kChunkSize % 16 == 0 && kChunkSize % 24 == 0);
  const size_t block_size = block_size_;
  std::array<uint8_t, kMaxBlockSize> feedback;
  feedback.fill(0xFF);
  std::array<uint8_t, kChunkSize> cipher_text;
  const size_t whole = length - length % block_size;
  for (size_t done = 0; done < whole;) {
    const size_t chunk = std::min(kChunkSize, whole - done);
    uint8_t* plain = data + done;
    std::memcpy(cipher_text.data(), plain, chunk);
    // Decryption writes the plain text over the buffer, so it reads from the copy.
    DecryptBlocks(cipher_text.data(), plain, chunk / block_size);
    for (size_t offset = 0; offset < chunk; offset += block_size) {
      // The plain block is the decrypted block XORed with the register, undoing the masked
      // encryption; the register then takes the same cipher text it took while encrypting.
      XorBytes(plain + offset, feedback.data(), block_size);
      XorBytes(feedback.data(), cipher_text.data() + offset, block_size);
    }
    done += chunk;
  }
  if (whole != length) {
    std::array<uint8_t, kMaxBlockSize> key_stream;
    // The tail uses the encryption direction, as when encoding, so XORing the same key stream
    // restores it.
    EncryptBlock(feedback.data(), key_stream.data());
    XorBytes(data + whole, key_stream.data(), length - whole);
  }
}

std::unique_ptr<TCipher> CreateCipher(int cipher_id, std::span<const uint8_t> key) {
  const TCipherKind& kind = CipherKind(cipher_id);
  // The length is checked against the table before the factory runs, and Crypto++ errors from
  // keying come back as ECipherException.
  if (key.size() > kind.max_key_length) throw ECipherException("Cipher key too long");
  try {
    return kind.create(key);
  } catch (const CryptoPP::Exception& error) {
    throw ECipherException(error.what());
  }
}

std::unique_ptr<TCipher> CreateCipher(int cipher_id, std::string_view password) {
  // The derived key wipes itself when it leaves scope, after the cipher has been keyed.
  const TCipherKey key = DeriveCipherKey(cipher_id, password);
  return CreateCipher(cipher_id, key.Bytes());
}

bool EncryptPage(int cipher_id, uint8_t* buffer, size_t length, std::string_view password) {
  return WithKeyedCipher(cipher_id, password,
                         [&](TCipher& cipher) { cipher.EncodeBuffer(buffer, length); });
}

bool EncryptPages(int cipher_id, std::span<uint8_t* const> buffers, size_t length,
                  std::string_view password) {
  // Every buffer shares one length and is encrypted with the same keyed cipher.
  return WithKeyedCipher(cipher_id, password,
                         [&](TCipher& cipher) { cipher.EncodeBuffers(buffers, length); });
}

bool DecryptPage(int cipher_id, uint8_t* buffer, size_t length, std::string_view password) {
  return WithKeyedCipher(cipher_id, password,
                         [&](TCipher& cipher) { cipher.DecodeBuffer(buffer, length); });
}

}  // namespace tabshift
