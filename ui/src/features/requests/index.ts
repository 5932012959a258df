// The request feature's public face: the request panel of HTTP tabs, the
// response store and viewer, and the text formatting other editors use.
export { useResponseStore, MESSAGE_LOG_LIMIT, type ShownResponse, type WsMessage, type MqttMessage } from './useResponseStore';
export { sendTab, sendActiveTab, cancelTabSends, installSendShortcut, setRequestSources, useTabSending, type RequestSources } from './sendService';
export { formatJson, formatXml, formatHtml, formatAuto, jsonSchemaFromExample, xsdFromExample } from './model/format';
export { buildCurlCommand, buildFetchSnippet } from './curl';
export { paramsFromUrl } from './model/urlParams';
export { registerRequestKinds } from './register';
export { createScriptContext, type ScriptContextSource, type SendScriptContext } from './scriptContext';
export { runTabSend, type TabSend, type TabSendRun } from './tabSend';
export { registerResponseAction, type ResponseAction } from './responseActions';
export { BodyViewer, type BodyViewMode } from './components/BodyViewer';
export type { BodyFormat } from './model/responseView';
