// Mock servers: the workspace's mocks and scenarios, their runners' live
// state, and what the assistant's tools use of them. The area joins the
// program through ./register.ts.
export { useMockStore, mockSaved } from './useMockStore';
export { useMockRuntimeStore, STOPPED as MOCK_STOPPED, type MockLogEntry } from './useMockRuntimeStore';
export { mockService, type Mock, type MockScenario, type MockRuntimeStatus } from './api';
export { readConfig, readExamples, STARTER_SCRIPT, type MockConfig, type MockExample } from './model';
export { blankMock, closeMockTabs, deleteMock, generateMock, renameMockTabs } from './actions';
