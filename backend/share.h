/* How the provisioning backend shares what it holds (uploads, connections
 * and the workers that serve them) among its clients: by network prefix
 * rather than by address, since one host has many addresses, with a
 * reserve that only a prefix holding nothing may take, and a fair
 * push-out when even the reserve is gone. Pure functions, no state; any
 * thread. */
#ifndef TIDEWICK_BACKEND_SHARE_H
#define TIDEWICK_BACKEND_SHARE_H

#include <stddef.h>

#define SHARE_PREFIX_CAP 48 /* "ffff:ffff:ffff:ffff::/64" and terminator fit */

/* ---- records ---- */

/* The places of one kind and how a prefix may take them. */
struct share_rule {
	int total;   /* places in all */
	int each;    /* places one prefix holds at most */
	int reserve; /* of the total, places only a prefix holding nothing may take */
};

/* What a prefix asking for one more place gets. */
enum share_verdict {
	SHARE_TAKE = 0,     /* a free place */
	SHARE_EVICT = 1,    /* none free: the caller pushes out the chosen victim's place */
	SHARE_OWN_FULL = 2, /* the prefix holds its whole share */
	SHARE_FULL = 3,     /* no place, and no holder holds enough to give one up */
};

/* ---- operations ---- */

/* The prefix that addr (the text of an IPv4 or IPv6 address, as
 * inet_ntop writes it) is counted under: its /24 for IPv4 ("192.0.2.0/24"),
 * its /64 for IPv6 ("2001:db8:1:2::/64"); an IPv4 address mapped into IPv6
 * counts as that IPv4 address. 0, or -1 with out empty when addr is no
 * address (out is then best not used as a key). */
int share_prefix_of(const char *addr, char out[SHARE_PREFIX_CAP]);

/* The rule for a prefix that holds held places, while used places are
 * taken in all, and the best victim for a push-out (the caller's choice)
 * belongs to a prefix that holds victim_held places (0: no victim):
 * - OWN_FULL when held >= each;
 * - TAKE while fewer than total - reserve places are taken, or, for a
 *   prefix that holds nothing, while fewer than total are;
 * - EVICT when the victim's prefix holds at least two more places than
 *   this one (so a prefix holding nothing gets in unless every holder
 *   holds a single place, and nobody is pushed below what the newcomer
 *   then holds);
 * - FULL otherwise. A NULL rule is FULL. */
int share_admit(const struct share_rule *r, int used, int held, int victim_held);

#endif
