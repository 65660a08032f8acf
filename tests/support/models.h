/* Models and conversation entries on the heap for tests, zeroed like static
 * storage and released with what they hold (message bodies are heap text),
 * so that LeakSanitizer sees every body freed. */
#ifndef TIDEWICK_TESTS_SUPPORT_MODELS_H
#define TIDEWICK_TESTS_SUPPORT_MODELS_H

#include <memory>

#include "model/model.h"

struct model_free {
	void operator()(struct model *m) const
	{
		model_release(m);
		delete m;
	}
};

struct entry_free {
	void operator()(struct channel_entry *e) const
	{
		model_entry_release(e);
		delete e;
	}
};

using model_ptr = std::unique_ptr<struct model, model_free>;
using entry_ptr = std::unique_ptr<struct channel_entry, entry_free>;

inline model_ptr new_model()
{
	return model_ptr(new struct model());
}

inline entry_ptr new_entry()
{
	return entry_ptr(new struct channel_entry());
}

#endif
