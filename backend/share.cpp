/* Network prefixes of client addresses, and the admission rule of shared
 * places. */
#include "backend/share.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>

#include "core/text.h"

int share_prefix_of(const char *addr, char out[SHARE_PREFIX_CAP])
{
	out[0] = '\0';
	if (!addr)
		return -1;
	struct in_addr v4;
	struct in6_addr v6;
	char text[INET6_ADDRSTRLEN];
	if (inet_pton(AF_INET, addr, &v4) == 1) {
		/* handled below */
	} else if (inet_pton(AF_INET6, addr, &v6) == 1) {
		if (IN6_IS_ADDR_V4MAPPED(&v6)) {
			// A mapped address keeps its IPv4 part in the last four bytes; it then takes the /24
			// path below.
			memcpy(&v4, &v6.s6_addr[12], 4);
		} else {
			// Zeroing the low eight bytes keeps only the /64 network part, and inet_ntop then
			// compresses the zeros, so 2001:db8:1:2:a:b:c:d becomes "2001:db8:1:2::".
			memset(&v6.s6_addr[8], 0, 8);
			if (!inet_ntop(AF_INET6, &v6, text, sizeof text))
				return -1;
			size_t n = strlen(text);
			if (n + 4 > SHARE_PREFIX_CAP)
				return -1;
			memcpy(text + n, "/64", 4);
			return text_copy(out, SHARE_PREFIX_CAP, text) == 0 ? 0 : -1;
		}
	} else {
		return -1;
	}
	unsigned char *b = (unsigned char *)&v4.s_addr;
	b[3] = 0;
	if (!inet_ntop(AF_INET, &v4, text, sizeof text))
		return -1;
	size_t n = strlen(text);
	memcpy(text + n, "/24", 4);
	return text_copy(out, SHARE_PREFIX_CAP, text) == 0 ? 0 : -1;
}

int share_admit(const struct share_rule *r, int used, int held, int victim_held)
{
	if (!r)
		return SHARE_FULL;
	if (held >= r->each)
		return SHARE_OWN_FULL;
	// With total 256 and reserve 32, any prefix may take a place while fewer than 224 are used.
	if (used < r->total - r->reserve)
		return SHARE_TAKE;
	if (held == 0 && used < r->total)
		return SHARE_TAKE;
	// With held 1, a victim holding 3 gives EVICT, but one holding 2 gives FULL.
	if (victim_held >= held + 2)
		return SHARE_EVICT;
	return SHARE_FULL;
}
