/* The loop: one worker thread that runs the network half of jobs, user
 * jobs before background ones, and hands each finished job back to the
 * main thread through a pipe; and named one-shot timers. The flows use it
 * without touching GTK: app/main installs a driver that watches the pipe
 * (calling loop_dispatch when it is readable) and arms one toolkit timer
 * (calling loop_tick when it fires). The worker calls no toolkit function;
 * only the pipe crosses between the threads.
 *
 * Without a driver (before loop_start, after loop_stop, in the flows
 * tests) loop_submit runs a job's work and then its done at once, on the
 * calling thread. Every function here is called from the main thread;
 * only a job's work runs on the worker. */
#ifndef TIDEWICK_FLOWS_LOOP_H
#define TIDEWICK_FLOWS_LOOP_H

#include <stdint.h>

#include "client/http.h"

#define LOOP_USER_LIMIT_MS 10000      /* a user job's calls, in all */
#define LOOP_BACKGROUND_CALL_MS 20000 /* each call of a background job */
#define LOOP_TIMER_NAME_CAP 24        /* timer name, terminator included */
#define LOOP_TIMERS 8                 /* timers pending at once */

enum loop_priority {
	LOOP_USER = 0,       /* a tap's work: runs first, pre-empts background work */
	LOOP_BACKGROUND = 1, /* the refresh pass: cut when a user job arrives */
};

struct loop_job;
typedef void (*loop_job_fn)(struct loop_job *job);
typedef void (*loop_timer_fn)(void *user);

/* ---- records ---- */

/* One job, owned by whoever submits it; it must stay valid until its done
 * or its drop has run. The submitter fills the first five fields. */
struct loop_job {
	/* On the worker: network and parsing only, never the model or the
	 * view. Its calls are limited as the priority says (a user job's calls
	 * share LOOP_USER_LIMIT_MS, a background job's each get
	 * LOOP_BACKGROUND_CALL_MS) and cut when the job is cancelled. May be
	 * NULL. */
	loop_job_fn work;
	/* On the main thread, from loop_dispatch, in completion order:
	 * applies the result; reads `cancelled`. May be NULL. */
	loop_job_fn done;
	/* On the main thread instead of done for a job that loop_stop
	 * discards (to free it). May be NULL. */
	loop_job_fn drop;
	void *user;       /* the job's own data */
	int32_t priority; /* enum loop_priority */
	int32_t uncut;    /* 1: never cut once running (chat.postMessage:
	                   * cutting could lose or duplicate a message) */

	/* Set by the loop. */
	int32_t cancelled; /* 1 in done when the work was cut or never ran */
	int32_t cut;       /* the cancel flag the transfers watch (atomic) */
	int32_t state;     /* the loop's own bookkeeping */
	struct loop_job *next;
};

/* What the toolkit side provides. */
struct loop_driver {
	/* fd becomes readable when finished jobs wait: call loop_dispatch. */
	void (*watch)(void *user, int fd);
	/* Call loop_tick after ms milliseconds, replacing any earlier request;
	 * ms < 0: no tick is needed. */
	void (*arm)(void *user, int32_t ms);
	/* Stop watching fd (loop_stop), may be NULL. */
	void (*unwatch)(void *user, int fd);
	void *user;
};

/* ---- lifecycle ---- */

/* Installs the driver (copied) and starts the worker. 0 on success; -1
 * when already started or the pipe or the thread cannot be made (the loop
 * then stays synchronous). Timers set before are armed now. */
int loop_start(const struct loop_driver *driver);
/* Shutdown: cuts the running job (unless uncut: then waits for it), joins
 * the worker, drops every job not yet done (their drop runs, their done
 * never does), closes the pipe. Afterwards the loop is synchronous again.
 * Nothing without a worker. */
void loop_stop(void);
/* 1 while a worker runs. */
int loop_running(void);

/* ---- jobs ---- */

/* Queues a job (its loop-set fields are reset). A user job arriving while
 * a background job runs cuts that job's transfer: its done learns
 * cancelled and may submit it again. Without a worker, runs work then
 * done now. -1 for a NULL job or one already queued. */
int loop_submit(struct loop_job *job);
/* Cancels a job: a queued one is taken off the queue and completes as
 * cancelled without running; a running one is cut unless uncut; a
 * finished one keeps its result. 0, or -1 when it is not with the loop. */
int loop_cancel(struct loop_job *job);
/* Runs the done callbacks of finished jobs in completion order (drains
 * the pipe first). Returns how many ran. */
int loop_dispatch(void);
/* The pipe's read end (-1 without a worker). */
int loop_fd(void);

/* The transport of the worker's calls (its own: a transport serves one
 * thread at a time); set before loop_start, kept by the caller. */
void loop_set_transport(const struct http_transport *t);
/* The transport a job's work uses: the worker's while a worker runs and
 * one was set, else fallback (the caller's, for the synchronous loop). */
const struct http_transport *loop_transport(const struct http_transport *fallback);

/* ---- timers ---- */

/* One-shot timer `name` (re-setting a name replaces its timer) runs fn
 * after delay_ms (0 or less: at the next tick). -1 for an empty or long
 * name or when LOOP_TIMERS are pending. */
int loop_timer_set(const char *name, int32_t delay_ms, loop_timer_fn fn, void *user);
/* Removes a pending timer; nothing when there is none. */
void loop_timer_cancel(const char *name);
/* Milliseconds until the named timer runs (0 when due), -1 when none. */
int32_t loop_timer_left(const char *name);
/* Runs the timers that are due, oldest deadline first (a timer may set
 * timers, its own name too), then arms the driver for the next one.
 * Returns how many ran. */
int loop_tick(void);

/* ---- hooks ---- */

/* The timers' clock in milliseconds (NULL: the monotonic clock). */
void loop_set_clock(long long (*fn)(void *user), void *user);
/* Forgets every timer (tests). */
void loop_timers_reset(void);

#endif
