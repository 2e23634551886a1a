#pragma once
// The stores' operations, run on the one store thread in the order of arrival. Every operation
// but store.load and store.get_store works on a store the page has loaded, named by "name".

#include "commands/settings_store.h"
#include "registry/call.h"

namespace vossel::handlers {

Result<SettingsStore*> loaded(Call& call);

// The operations that read the whole store and give it back in one shape or another.
template <auto read>
Reply store_query(Call& call) {
  auto store = loaded(call);
  if (!store) return refuse(store.failure());
  return json_reply(((**store).*read)());
}

Reply store_load(Call& call);
Reply store_get_store(Call& call);
Reply store_set(Call& call);
Reply store_get(Call& call);
Reply store_has(Call& call);
Reply store_delete(Call& call);
Reply store_clear(Call& call);
Reply store_reset(Call& call);
Reply store_reload(Call& call);
Reply store_save(Call& call);

}  // namespace vossel::handlers
