// Import and export: the readers of outside formats, our own exchange file,
// the import dialog and the export actions of the collection tree.
export * from './model/types';
export {
  parsePostmanCollection,
  isPostmanEnvironment,
  parsePostmanEnvironment,
  buildPostmanCollection,
  mapPostmanSettings,
  toPostmanSettings,
  countPostmanOmissions,
  omissionTexts,
  type PostmanOmissions,
} from './model/postman';
export { parseInsomniaExport, parseInsomniaText } from './model/insomnia';
export { parseCurlText, parseCurlCommand, tokenizeCurl, buildCurlImportTree } from './model/curl';
export { buildExportDocument, buildExportFile, parseExportDocument, upgradeV1Node, type ExportSelection } from './model/brevaneExport';
export { markdownFileName, markdownTitleFromFileName } from './model/markdown';
export { importRequestToTab, exampleToSnapshot } from './model/importTab';
export {
  saveImportTree,
  saveFolderRecord,
  importExportNodes,
  collectExportItems,
  collectExportRows,
  exportToFile,
  exportPostmanToFile,
  preparePostmanExport,
  type PostmanExport,
  importMarkdownFile,
  exportMarkdownNote,
  saveMarkdownFile,
  importPostmanEnvironment,
  saveTextFile,
} from './importService';
export { ImportExportDialogs } from './components/ImportExportDialogs';
export { installImportExport } from './install';
export { useImportExportStore } from './useImportExportStore';
