import { itemService, itemToTabFields, type CollectionNode, type Item } from '@/features/collections';
import { buildTab, type RequestTab } from '@/stores/requestTabs/model';
import { isRequestKind } from '@/stores/tabKinds/registry';
import type { KeyValueRow } from '@/components/keyValue/rows';
import { notFound } from '../host/errors';

// A saved request as the editor models it, read the way a request tab reads it.

export async function storedItem(id: string, what = 'request'): Promise<Item> {
  const item = await itemService.getItem(id);
  if (!item) throw notFound(`No such ${what}: ${id}`);
  return item;
}

export const itemKind = (item: Pick<Item, 'kind'> | null, node?: Pick<CollectionNode, 'tabKind'> | null): string =>
  (item?.kind ?? '').trim() || (node?.tabKind ?? '').trim() || 'http';

/** The tab model of a stored item; non-request kinds get empty request fields. */
export function requestModelOf(item: Item, node: CollectionNode | null): RequestTab {
  const kind = itemKind(item, node);
  const fields = itemToTabFields(item, node);
  if (!isRequestKind(kind)) return buildTab({ kind, name: fields.name, collectionId: node?.id ?? item.id });
  return buildTab({ ...fields, kind, collectionId: node?.id ?? item.id });
}

/** The rows a reader sees: a header or parameter row with something in it. */
export const keptRows = (rows: KeyValueRow[] | undefined) =>
  (rows ?? [])
    .filter((r) => (r.key ?? '').trim() !== '' || (r.value ?? '') !== '')
    .map((r) => ({ key: r.key ?? '', value: r.value ?? '', enabled: r.enabled !== false, ...(r.description ? { description: r.description } : {}) }));
