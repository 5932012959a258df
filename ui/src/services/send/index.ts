export {
  executeRequest,
  resolveRequest,
  cancelSend,
  isSendInFlight,
  effectiveAuth,
  ancestorFolders,
  hostOf,
  CANCELLED,
  PLACEHOLDER,
  type ResolvedRequest,
  type SendResult,
  type GetNode,
  type TreeNode,
  type AuthRecord,
  type FormDataPart,
  type ExecuteArgs,
} from './pipeline';
export { configureSendSteps, sendSteps, type SendSteps, type HttpResponse, type SentRecord, type FailedRecord } from './steps';
export { describeSendError } from './describeSendError';
export { plainSubstitute, encodeUrlPart, base64Utf8 } from './substitute';
export * from './settings';
export type { LogFn, RequestView, ResponseInput, TestResultLike, RunOptions } from './types';
export { GRPC_WEB_JSON, protoPackage, qualifiedService, grpcWebFrame, bytesToBase64, readGrpcWebFrames, decodeGrpcWebResponse } from './grpcWeb';
export { holdPageFile, isPageFile, pageFile } from './pageFiles';
export { afterShown, afterShownSettled, drawingAnswer } from './afterShown';
