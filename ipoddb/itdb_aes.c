/* AES-128 with table lookups, and the CBC framing the database signatures
 * use (zero-padded last block). Words hold a state column with its first
 * byte in the most significant position. */
#include <string.h>

#include "itdb_aes.h"

/* Expands a 16-byte key into two schedules and runs data through table-driven rounds, one 16-byte
   block at a time, chained in CBC mode. The lookup tables are shared by the whole process, built
   once by whichever entry point runs first and only read afterwards. aes_set_key must fill the key
   object before either CBC function uses it, since one reads its encrypt half and the other its
   decrypt half. Both directions go through the same block routine, which is told apart by tables,
   schedule and row shift. */
#define AES_ROUNDS 10

typedef struct
{
    guint8 sbox[256];
    guint8 inv_sbox[256];
    guint32 enc[4][256]; /* SubBytes + MixColumns, one table per row rotation */
    guint32 dec[4][256]; /* InvSubBytes + InvMixColumns */
} AesTables;

static AesTables aes_tables;

static guint8
gf_mul (guint8 a, guint8 b, const guint8 *exp, const guint8 *log)
{
    /* Zero is no power of 3 and has no logarithm; log[0] is mere filler, so a zero factor has to
       be caught before the lookup. */
    if (a == 0 || b == 0)
        return 0;
    /* Multiplying adds the logarithms modulo 255, the order of the group: for 2 * 3 they are 25
       and 1, and exp[26] is 6. The sum is computed as int, so it does not wrap at 256. */
    return exp[(log[a] + log[b]) % 255];
}

static guint32
rotr8 (guint32 w)
{
    return (w >> 8) | (w << 24);
}

static gpointer
aes_build_tables (gpointer unused)
{
    guint8 exp[256], log[256];
    guint8 x = 1;
    (void) unused;

    /* 3 generates the multiplicative group of GF(2^8). */
    for (int i = 0; i < 255; ++i)
    {
        exp[i] = x;
        log[x] = (guint8) i;
        /* Multiplies x by 3 as x ^ 2x, reducing by 0x1b when doubling overflows the byte: 0x80
           doubles to 0x1b and becomes 0x9b. */
        x ^= (guint8) ((x << 1) ^ ((x & 0x80) ? 0x1b : 0x00));
    }
    exp[255] = exp[0];
    log[0] = 0;

    for (int i = 0; i < 256; ++i)
    {
        /* The inverse of 3^n is 3^(255 - n). The modulo brings i = 1, whose logarithm is 0, back
           to exp[0]; 0 has no inverse and stands for itself. */
        guint8 inv = (i == 0) ? 0 : exp[(255 - log[i]) % 255];
        guint8 s = inv;
        guint8 r = inv;
        /* The affine step XORs the inverse with its four left rotations, then with 0x63. For i = 1
           that is 0x01 ^ 0x02 ^ 0x04 ^ 0x08 ^ 0x10 = 0x1f, giving 0x7c. */
        for (int k = 0; k < 4; ++k)
        {
            r = (guint8) ((r << 1) | (r >> 7));
            s ^= r;
        }
        s ^= 0x63;
        aes_tables.sbox[i] = s;
        aes_tables.inv_sbox[s] = (guint8) i;
    }

    /* Needs a loop of its own: inv_sbox is filled in the order of the S-box values, so it is
       complete only after the first loop has ended. */
    for (int i = 0; i < 256; ++i)
    {
        guint8 s = aes_tables.sbox[i];
        guint8 is = aes_tables.inv_sbox[i];
        /* One column of MixColumns, (2s, s, s, 3s) from the top byte down. For i = 0, s is 0x63
           and the word is 0xc66363a5. */
        guint32 e = ((guint32) gf_mul (s, 2, exp, log) << 24) | ((guint32) s << 16)
                    | ((guint32) s << 8) | (guint32) gf_mul (s, 3, exp, log);
        guint32 d = ((guint32) gf_mul (is, 14, exp, log) << 24)
                    | ((guint32) gf_mul (is, 9, exp, log) << 16)
                    | ((guint32) gf_mul (is, 13, exp, log) << 8)
                    | (guint32) gf_mul (is, 11, exp, log);
        /* Table t holds the same word turned right by t bytes, so a round can look up the byte of
           row t and XOR the result without rotating. */
        for (int t = 0; t < 4; ++t)
        {
            aes_tables.enc[t][i] = e;
            aes_tables.dec[t][i] = d;
            e = rotr8 (e);
            d = rotr8 (d);
        }
    }
    return NULL;
}

static const AesTables *
aes_get_tables (void)
{
    /* Threads that arrive during the build wait in g_once until it is done, so no caller sees
       half-filled tables. */
    static GOnce once = G_ONCE_INIT;
    g_once (&once, aes_build_tables, NULL);
    return &aes_tables;
}

static guint32
load_be32 (const guchar *p)
{
    return ((guint32) p[0] << 24) | ((guint32) p[1] << 16) | ((guint32) p[2] << 8) | p[3];
}

static void
store_be32 (guchar *p, guint32 w)
{
    p[0] = (guchar) (w >> 24);
    p[1] = (guchar) (w >> 16);
    p[2] = (guchar) (w >> 8);
    p[3] = (guchar) w;
}

static guint32
sub_word (const AesTables *t, guint32 w)
{
    return ((guint32) t->sbox[w >> 24] << 24) | ((guint32) t->sbox[(w >> 16) & 0xff] << 16)
           | ((guint32) t->sbox[(w >> 8) & 0xff] << 8) | t->sbox[w & 0xff];
}

void
aes_set_key (Itdb_AesKey *aes, const guchar *key)
{
    const AesTables *t;
    guint32 rcon = 0x01;

    g_return_if_fail (aes != NULL);
    g_return_if_fail (key != NULL);
    t = aes_get_tables ();

    for (int i = 0; i < 4; ++i)
        aes->encrypt[i] = load_be32 (key + 4 * i);
    /* 44 words are 4 for each of the 11 round keys; the first 4 are the key itself. */
    for (int i = 4; i < 44; ++i)
    {
        guint32 w = aes->encrypt[i - 1];
        if (i % 4 == 0)
        {
            w = sub_word (t, (w << 8) | (w >> 24)) ^ (rcon << 24);
            /* Doubles the constant in GF(2^8): 1, 2, 4 up to 0x80, then 0x1b and 0x36. The ninth
               value is held as 0x11b, but the shift by 24 above drops its ninth bit. */
            rcon = (rcon << 1) ^ ((rcon & 0x80) ? 0x1b : 0x00);
        }
        aes->encrypt[i] = aes->encrypt[i - 4] ^ w;
    }

    /* Equivalent inverse cipher: round keys in reverse order, the inner ones
     * passed through InvMixColumns. */
    for (int r = 0; r <= AES_ROUNDS; ++r)
    {
        for (int c = 0; c < 4; ++c)
        {
            guint32 w = aes->encrypt[4 * (AES_ROUNDS - r) + c];
            /* The first and last round keys are added where no column mixing takes place, so they
               stay as they are. The dec tables begin with InvSubBytes; going through sbox first
               cancels that and leaves InvMixColumns alone. */
            if (r != 0 && r != AES_ROUNDS)
                w = t->dec[0][t->sbox[w >> 24]] ^ t->dec[1][t->sbox[(w >> 16) & 0xff]]
                    ^ t->dec[2][t->sbox[(w >> 8) & 0xff]] ^ t->dec[3][t->sbox[w & 0xff]];
            aes->decrypt[4 * r + c] = w;
        }
    }
}

/* One block through the rounds. Encryption takes the columns of row r from
 * column c + r, decryption (the equivalent inverse cipher) from c - r: the
 * only difference but for the tables, so shift is 1 or 3. */
static void
aes_crypt_block (const guint32 (*tab)[256], const guint8 *sbox, int shift, const guint32 *rk,
                 const guchar *in, guchar *out)
{
    /* Each new column reads bytes from all four old ones, so the results collect in n and replace
       s only when the round is complete. */
    guint32 s[4], n[4];

    for (int c = 0; c < 4; ++c)
        s[c] = load_be32 (in + 4 * c) ^ rk[c];
    for (int r = 1; r < AES_ROUNDS; ++r)
    {
        /* Rows 0 to 3 come from columns c, c + 1, c + 2, c + 3 with shift 1, and from c, c + 3, c
           + 2, c + 1 with shift 3. Row 2 is the same either way. */
        for (int c = 0; c < 4; ++c)
            n[c] = tab[0][s[c] >> 24] ^ tab[1][(s[(c + shift) & 3] >> 16) & 0xff]
                   ^ tab[2][(s[(c + 2) & 3] >> 8) & 0xff] ^ tab[3][s[(c + 4 - shift) & 3] & 0xff]
                   ^ rk[4 * r + c];
        memcpy (s, n, sizeof s);
    }
    /* The last round has no column mixing, so it takes bytes from the plain S-box instead of the
       combined tables. */
    for (int c = 0; c < 4; ++c)
    {
        guint32 w = ((guint32) sbox[s[c] >> 24] << 24)
                    | ((guint32) sbox[(s[(c + shift) & 3] >> 16) & 0xff] << 16)
                    | ((guint32) sbox[(s[(c + 2) & 3] >> 8) & 0xff] << 8)
                    | sbox[s[(c + 4 - shift) & 3] & 0xff];
        store_be32 (out + 4 * c, w ^ rk[4 * AES_ROUNDS + c]);
    }
}

static void
aes_encrypt_block (const AesTables *t, const guint32 *rk, const guchar *in, guchar *out)
{
    aes_crypt_block (t->enc, t->sbox, 1, rk, in, out);
}

static void
aes_decrypt_block (const AesTables *t, const guint32 *rk, const guchar *in, guchar *out)
{
    aes_crypt_block (t->dec, t->inv_sbox, 3, rk, in, out);
}

void
aes_encrypt_cbc (const Itdb_AesKey *aes, const guchar *iv, const guchar *input, guchar *output,
                 gsize length)
{
    const AesTables *t;
    guchar chain[ITDB_AES_BLOCK_SIZE];

    g_return_if_fail (aes != NULL);
    g_return_if_fail (iv != NULL);
    g_return_if_fail (length == 0 || (input != NULL && output != NULL));
    t = aes_get_tables ();

    memcpy (chain, iv, sizeof chain);
    for (gsize pos = 0; pos < length; pos += ITDB_AES_BLOCK_SIZE)
    {
        guchar block[ITDB_AES_BLOCK_SIZE] = { 0 };
        gsize n = MIN (length - pos, (gsize) ITDB_AES_BLOCK_SIZE);

        memcpy (block, input + pos, n);
        for (int i = 0; i < ITDB_AES_BLOCK_SIZE; ++i)
            block[i] ^= chain[i];
        /* The cipher block lands in chain, which makes it both the output and the chaining value
           of the next block. */
        aes_encrypt_block (t, aes->encrypt, block, chain);
        /* Writes 16 bytes even for a short last block: a length of 20 fills 32 bytes of output. */
        memcpy (output + pos, chain, sizeof chain);
    }
}

void
aes_decrypt_cbc (const Itdb_AesKey *aes, const guchar *iv, const guchar *input, guchar *output,
                 gsize length)
{
    const AesTables *t;
    guchar chain[ITDB_AES_BLOCK_SIZE];

    g_return_if_fail (aes != NULL);
    g_return_if_fail (iv != NULL);
    g_return_if_fail (length == 0 || (input != NULL && output != NULL));
    t = aes_get_tables ();

    memcpy (chain, iv, sizeof chain);
    for (gsize pos = 0; pos < length; pos += ITDB_AES_BLOCK_SIZE)
    {
        guchar cipher[ITDB_AES_BLOCK_SIZE] = { 0 };
        guchar plain[ITDB_AES_BLOCK_SIZE];
        gsize n = MIN (length - pos, (gsize) ITDB_AES_BLOCK_SIZE);

        /* Copied first: output may overlap input. */
        memcpy (cipher, input + pos, n);
        aes_decrypt_block (t, aes->decrypt, cipher, plain);
        for (int i = 0; i < ITDB_AES_BLOCK_SIZE; ++i)
            plain[i] ^= chain[i];
        memcpy (output + pos, plain, n);
        /* The next block chains on the ciphertext. It is taken from the copy, because decrypting
           in place has just overwritten the input. */
        memcpy (chain, cipher, sizeof chain);
    }
}
